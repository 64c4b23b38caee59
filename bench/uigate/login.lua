-- wrk script of the web API benchmark: credential logins (each makes a session; beyond
-- 16 it ends the oldest of its user).
wrk.method = "POST"
wrk.body = "action=talon.login&user=viewer&pass=viewerpw"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
