#pragma once

#include "Utils/CrawlUtil.h"
#include "rules/Rule.h"
#include "rules/RuleReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// Reads a rule's pages in the separate program lumora-extract, killed when it outlives its time
// limit: an XPath expression can cost far more than libxml2's operation count shows (node-set merges
// are not counted), and a thread cannot be stopped inside libxml2. Until a program is set, pages
// are read in this process (tests and fuzzing read them directly).
class ExtractProcess {
public:
    static constexpr int kTimeoutMs = 15000;
    // Far above any real answer: 2,000 hits or 50 roads of 10,000 episodes.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;

    // The program lumora-extract; empty reads in this process.
    static void setProgram(const QString& path, int timeoutMs = kTimeoutMs);
    // lumora-extract beside the running program, looked up when first used.
    static void useProgramBesideApp();
    static QString program();

    // As RuleReader's, in the program when one is set. Throws Failure with the reason.
    static RuleReader::SearchPage searchPage(const Rule& rule, const QByteArray& body,
                                             const QByteArray& contentType);
    static QList<CrawlUtil::Road> roads(const Rule& rule, const QByteArray& body,
                                        const QByteArray& contentType);

    // lumora-extract's side: answers the request in the file at requestPath on out, one JSON object
    // per line. Returns the exit status.
    static int serve(const QString& requestPath, QIODevice* out);

private:
    enum class Mode { Search, Roads };
    struct Answer {
        RuleReader::SearchPage page;
        QList<CrawlUtil::Road> roads;
    };
    static Answer run(Mode mode, const Rule& rule, const QByteArray& body, const QByteArray& contentType);
};
