// Reads one rule page or episode page for the program and prints what it found; the program kills
// it when it takes too long, and its memory is limited, which is the point of running it apart.
#include "MemoryLimit.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QFile>
#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    MemoryLimit::apply();
    if (argc != 2) {
        std::fputs("usage: lumora-extract REQUEST-FILE\n", stderr);
        return 2;
    }
    HtmlPage::globalInit();
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    try {
        return ExtractProcess::serve(QFile::decodeName(argv[1]), &out);
    } catch (const std::bad_alloc&) {
        MemoryLimit::exceeded();
    }
}
