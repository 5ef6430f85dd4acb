// SPDX-License-Identifier: GPL-3.0-or-later
// The least a C++ program does for a path that names nothing: test it and print the error line.
#include <filesystem>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 2)
        return 1;

    if (! std::filesystem::exists (argv[1]))
    {
        std::cout << "ERROR: Plugin file does not exist: " << argv[1] << std::endl;
        return 1;
    }

    return 0;
}
