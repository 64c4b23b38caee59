// Environment blocks: "key=value" lines, nothing trimmed, no comments, no quoting.
#include "CEnvBlock.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// Turns four kinds of input into one sorted map of entries. The constructors pick a source and
// hand it to a Deserialize overload, which only cuts it into entries; SplitAdd then divides each
// entry and SetValue decides whether it is stored. Serialize walks the map back into the packed
// form that the char* overload of Deserialize reads.
extern char** environ;

namespace XP {

CEnvBlock::CEnvBlock(bool fromEnvironment)
{
    if (fromEnvironment && environ)
        Deserialize(environ);
}

CEnvBlock::CEnvBlock(const char* path)
{
    struct stat info{};
    size_t size = 0;
    if (stat(path, &info) == 0)
        size = static_cast<size_t>(info.st_size);
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return;
    // The extra zero byte terminates the buffer, since the string below is built up to the first
    // NUL.
    std::vector<char> buffer(size + 1, 0);
    // Only a complete read is parsed.
    if (std::fread(buffer.data(), 1, size, file) == size)
        Deserialize(std::string(buffer.data()), '\n');
    std::fclose(file);
}

CEnvBlock::CEnvBlock(unsigned char* text)
{
    if (text)
        Deserialize(std::string(reinterpret_cast<const char*>(text)), '\n');
}

CEnvBlock::~CEnvBlock()
{
    EmptyList();
}

std::string CEnvBlock::GetValue(const std::string& key, const std::string& defaultValue) const
{
    std::map<std::string, std::string>::const_iterator it = m_Items.find(key);
    return it == m_Items.end() ? defaultValue : it->second;
}

void CEnvBlock::SetValue(const std::string& key, const std::string& value)
{
    // An empty value does not delete: an entry already stored under the key keeps its old value.
    if (key.empty() || value.empty())
        return;
    m_Items[key] = value;
}

bool CEnvBlock::RemoveItem(std::string key)
{
    m_Items.erase(key);
    return true;
}

void CEnvBlock::EmptyList()
{
    m_Items.clear();
}

void CEnvBlock::SplitAdd(const std::string& line)
{
    // Only the first '=' splits, so "A=b=c" stores "b=c" under "A". A line without one, "FLAG",
    // becomes its own value.
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos)
        SetValue(line, line);
    else
        SetValue(line.substr(0, equals), line.substr(equals + 1));
}

void CEnvBlock::Deserialize(const std::string& text, char separator)
{
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos) {
            // Text ending in a separator leaves an empty last piece, which SetValue drops.
            SplitAdd(text.substr(start));
            return;
        }
        SplitAdd(text.substr(start, end - start));
        start = end + 1;
    }
}

void CEnvBlock::Deserialize(char** list)
{
    for (; list && *list; ++list)
        SplitAdd(*list);
}

void CEnvBlock::Deserialize(char* block)
{
    while (block && *block) {
        SplitAdd(block);
        // Steps over the entry and its NUL; an empty string there ends the walk.
        block += std::strlen(block) + 1;
    }
}

void CEnvBlock::Serialize(char* out) const
{
    // Entries A=1 and B=2 take nine bytes: four each, plus the closing NUL.
    char* p = out;
    for (std::map<std::string, std::string>::const_iterator it = m_Items.begin(); it != m_Items.end(); ++it) {
        std::memcpy(p, it->first.data(), it->first.size());
        p += it->first.size();
        *p++ = '=';
        std::memcpy(p, it->second.data(), it->second.size());
        p += it->second.size();
        *p++ = '\0';
        // A NUL after every entry: the block ends with two; the next entry overwrites it.
        *p = '\0';
    }
}

} // namespace XP
