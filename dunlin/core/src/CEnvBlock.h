// Key/value block read from the process environment, a key=value text file, a text in
// memory or a packed environment block, and written back packed. Keys iterate in byte-wise
// order; neither keys nor values are ever empty. No lock: one thread at a time.
#pragma once

#include <map>
#include <string>

namespace XP {

class CEnvBlock
{
public:
    explicit CEnvBlock(bool fromEnvironment);
    explicit CEnvBlock(const char* path);
    explicit CEnvBlock(unsigned char* text);
    ~CEnvBlock();

    std::string GetValue(const std::string& key, const std::string& defaultValue) const;
    void SetValue(const std::string& key, const std::string& value);
    bool RemoveItem(std::string key);
    void EmptyList();

    void SplitAdd(const std::string& line);
    void Deserialize(const std::string& text, char separator);
    void Deserialize(char** list);
    void Deserialize(char* block);

    // out holds at least the sum of key + value lengths + 2 per entry, plus 1.
    void Serialize(char* out) const;

private:
    std::map<std::string, std::string> m_Items;
};

} // namespace XP
