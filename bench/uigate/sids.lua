-- wrk script of the web API benchmark: GET requests spread over the sessions listed in a
-- file, each thread starting at its own place and taking the next session each request.
--   wrk ... -s sids.lua <url> -- <sid file> <path> <query after the sid>
local threads = 0

function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end

local sids = {}
local path, query
local n = 0

function init(args)
  for line in io.lines(args[1]) do
    sids[#sids + 1] = line
  end
  path = args[2]
  query = args[3]
  n = ((id or 0) * 7919) % #sids
end

function request()
  n = n % #sids + 1
  return wrk.format("GET", path .. "?action=talon.vars&sid=" .. sids[n] .. "&" .. query)
end
