// Reads one rule page for the program and prints what it found; the program kills it when it
// takes too long, which is the point of running it apart.
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: lumora-extract REQUEST-FILE\n", stderr);
        return 2;
    }
    HtmlPage::globalInit();
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    return ExtractProcess::serve(QFile::decodeName(argv[1]), &out);
}
