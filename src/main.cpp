#include "mainwindow/AppMain.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

int main(int argc, char** argv) {
    // libxml2 is shared by worker threads; it must be set up before the first one starts.
    HtmlPage::globalInit();
    // Rule pages are read in a helper that can be stopped; a rule's XPath may cost without bound.
    ExtractProcess::useProgramBesideApp();
    return runProgram(argc, argv);
}
