#pragma once
// vy2 run in the test's process, with what it printed.

#include "tools/vy2/Vy2.h"

#include <sstream>
#include <string>
#include <vector>

namespace spectr::testing {

struct Vy2Result {
    int rc;
    std::string out, err;
};

inline Vy2Result RunVy2(std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int rc = vy2::Run(args, out, err);
    return {rc, out.str(), err.str()};
}

} // namespace spectr::testing
