// Keeps a database attached from a second process until its standard input closes: the embedded engine then
// holds the file exclusively, as the application does while another tool would want it.
#include "db/FBDatabase.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    try {
        auto db = TFBDatabase::Attach({QString::fromLocal8Bit(argv[1]), QStringLiteral("SYSDBA"), QString()});
        db->Prepare(QStringLiteral("SELECT 1 FROM RDB$DATABASE"))->Execute();
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        db->Detach();
    } catch (const EError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
