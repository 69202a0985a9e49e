// A recording program for the launch tests: writes its current folder and
// each argument, one per line, into the file named by LUMWATCH_RECORD
// (through a temporary file renamed into place, so readers see it whole).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* target = std::getenv("LUMWATCH_RECORD");
    if (!target)
        return 2;
    std::string temp = std::string(target) + ".part";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out)
        return 1;
    char cwd[4096];
    std::fprintf(out, "cwd=%s\nargc=%d\n", getcwd(cwd, sizeof cwd) ? cwd : "?", argc);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "arg=%s\n", argv[i]);
    std::fclose(out);
    return std::rename(temp.c_str(), target) == 0 ? 0 : 1;
}
