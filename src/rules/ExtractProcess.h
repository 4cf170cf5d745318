#pragma once

#include "base/EpisodeTable.h"
#include "rules/EpisodePage.h"
#include "rules/Rule.h"
#include "rules/RuleReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
class QJsonObject;

// Reads a rule's pages and episode pages in the separate program lumora-extract, killed when it
// outlives its time limit: an XPath expression can cost far more than libxml2's operation count shows
// (node-set merges are not counted), and a thread cannot be stopped inside libxml2. Its memory is
// limited too: parsing takes tens of times a page's size, and a small gzip reply inflates to the body
// cap. Until a program is set, pages are read in this process (tests and fuzzing read them directly).
class ExtractProcess {
public:
    static constexpr int kTimeoutMs = 15000;
    // Far above any real answer: 2,000 hits or 50 roads of 10,000 episodes.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;
    // Room for pages far larger than any real one: the HTML5 parse and its copy take about 30 times a
    // page of dense markup (32 MB: 0.95 GB), a page of bare tags more. An episode page, streamed,
    // takes about 400 MB whatever it holds.
    static constexpr int kMemoryLimitMiB = 1536;
    // The helper's exit status when it ran out of the memory it was given.
    static constexpr int kOutOfMemoryExit = 3;
    // Where the helper is told its limit. A plain build limits its address space; under the
    // sanitizers, whose shadow memory takes terabytes of it, ASAN_OPTIONS limits its resident size.
    static constexpr char kMemoryVariable[] = "LUMORA_EXTRACT_MEMORY_MIB";

    // The program lumora-extract; empty reads in this process.
    static void setProgram(const QString& path, int timeoutMs = kTimeoutMs,
                           int memoryLimitMiB = kMemoryLimitMiB);
    // lumora-extract beside the running program, looked up when first used.
    static void useProgramBesideApp();
    static QString program();
    // The process ids of the helpers kept warm for the next page.
    static QList<qint64> warmHelpers();

    // As RuleReader's, in the program when one is set. Throws Failure with the reason.
    static RuleReader::SearchPage searchPage(const Rule& rule, const QByteArray& body,
                                             const QByteArray& contentType);
    static QList<Road> roads(const Rule& rule, const QByteArray& body, const QByteArray& contentType);
    // As EpisodePage's, in the program when one is set. Throws Failure with the reason.
    static EpisodePage::PageRead episodePage(const QString& url, const QByteArray& body,
                                             const QByteArray& contentType, bool frames);

    // lumora-extract's side: answers the request in the file at requestPath on out, one JSON object
    // per line. Returns the exit status.
    static int serve(const QString& requestPath, QIODevice* out);

private:
    struct Answer {
        RuleReader::SearchPage page;
        QList<Road> roads;
        EpisodePage::PageRead episode;
    };
    // head: the request's first line (its mode and what the mode needs), which the page follows.
    static Answer run(const QJsonObject& head, const QByteArray& body);
};
