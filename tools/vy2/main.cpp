/*
 * Runs vy2 on the arguments after the program name; Run's result becomes the exit code.
 */
#include "tools/vy2/Vy2.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = spectr::vy2::Run(args, std::cout, std::cerr);
    std::cout.flush();
    return rc;
}
