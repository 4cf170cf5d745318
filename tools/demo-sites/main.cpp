#include "DemoSites.h"
#include "LoopbackServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback stand-in for every outside service Lumora talks to."));
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"),
                               QStringLiteral("Port on 127.0.0.1 (0: any free port)."), QStringLiteral("N"),
                               QStringLiteral("8790"));
    QCommandLineOption logOpt(QStringLiteral("log"), QStringLiteral("Append every request to FILE."),
                              QStringLiteral("FILE"));
    parser.addOption(portOpt);
    parser.addOption(logOpt);
    parser.process(app);

    LoopbackServer server(&DemoSites::handle);
    if (parser.isSet(logOpt))
        server.setLogFile(parser.value(logOpt));
    if (!server.listen(quint16(parser.value(portOpt).toUInt()))) {
        std::fprintf(stderr, "lumora-demo-sites: cannot listen on port %s\n",
                     qPrintable(parser.value(portOpt)));
        return 1;
    }
    std::printf("lumora-demo-sites listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
