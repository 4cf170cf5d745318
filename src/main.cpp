#include "AppMain.h"
#include "rules/HtmlPage.h"

int main(int argc, char** argv) {
    // libxml2 is shared by worker threads; it must be set up before the first one starts.
    HtmlPage::globalInit();
    return runProgram(argc, argv);
}
