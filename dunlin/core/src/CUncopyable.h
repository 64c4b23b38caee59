// Empty base that forbids copying; owners of operating-system objects derive from it.
#pragma once

namespace XP {

class CUncopyable
{
protected:
    CUncopyable() {}
    ~CUncopyable() {}

public:
    CUncopyable(const CUncopyable&) = delete;
    CUncopyable& operator=(const CUncopyable&) = delete;
};

} // namespace XP
