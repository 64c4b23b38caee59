// Base of a link item descriptor: the item's name, the data-engine variable it mirrors.
#pragma once

#include <string>

class CCommonSsData
{
public:
    explicit CCommonSsData(std::string name) : m_name(std::move(name)) {}
    const std::string& GetName() const { return m_name; }

protected:
    std::string m_name;
};
