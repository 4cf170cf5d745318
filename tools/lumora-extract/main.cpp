// Reads rule pages and episode pages for the program and prints what it found; the program kills it
// when it takes too long, and its memory is limited, which is the point of running it apart.
//   lumora-extract REQUEST-FILE   answers one request
//   lumora-extract --serve        answers the request file named on each line of its input, until
//                                 its input ends; each answer ends with an "end" or "error" line
#include "MemoryLimit.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QFile>
#include <cstdio>
#include <malloc.h>
#include <new>
#include <unistd.h>

int main(int argc, char** argv) {
    MemoryLimit::apply();
    if (argc != 2) {
        std::fputs("usage: lumora-extract REQUEST-FILE | --serve\n", stderr);
        return 2;
    }
    HtmlPage::globalInit();
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly))
        return 1;
    try {
        if (qstrcmp(argv[1], "--serve") != 0)
            return ExtractProcess::serve(QFile::decodeName(argv[1]), &out);
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 1;
        for (;;) {
            const QByteArray line = in.readLine();
            if (line.isEmpty())
                return 0;
            ExtractProcess::serve(QFile::decodeName(line.chopped(line.endsWith('\n') ? 1 : 0)), &out);
            out.flush();
            // What the page took goes back, so that the next page has the whole limit.
            malloc_trim(0);
        }
    } catch (const std::bad_alloc&) {
        MemoryLimit::exceeded();
    }
}
