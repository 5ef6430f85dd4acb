// SPDX-License-Identifier: GPL-3.0-or-later
// The least a scanner can do for a bundle described by its module-information file:
// read the file and print it.
#include <cstdio>
#include <string>

int main (int argc, char* argv[])
{
    if (argc < 2)
        return 1;

    const std::string bundle (argv[1]);

    for (const char* candidate : { "/Contents/Resources/moduleinfo.json", "/Contents/moduleinfo.json" })
    {
        if (auto* file = std::fopen ((bundle + candidate).c_str(), "rb"))
        {
            char buffer[65536];
            size_t n;

            while ((n = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
                std::fwrite (buffer, 1, n, stdout);

            std::fclose (file);
            std::fflush (stdout);
            return 0;
        }
    }

    std::printf ("ERROR: no module information\n");
    return 1;
}
