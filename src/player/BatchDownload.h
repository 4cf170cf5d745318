#pragma once

#include "jobs/CancelToken.h"
#include "sources/PlayerHeaders.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>

// Hands the download list to the download manager, one line after the other, and the two checks of
// the batch window. Everything runs on workers that get copies of what they need and touch no widget.
class BatchDownload {
public:
    BatchDownload() = delete;

    // Worker "doBatch": starts the manager once without arguments (not awaited), then queues every
    // line of the list at listPath into folder, waiting for each call to end before the next. A list
    // that is missing or not valid in the locale's encoding starts nothing; a line without "@" ends
    // the batch there. headers: what the list's source wants sent with its videos; they reach the
    // manager in its environment (idmEnvironment), never on its command line.
    static QPointer<QThread> start(const QString& listPath, const QString& folder,
                                   const std::optional<QString>& idmPath, const PlayerHeaders& headers = {});
    // Worker "testIDM": starts the manager without arguments and waits for it.
    static QPointer<QThread> checkIdm(const std::optional<QString>& idmPath);
    // Worker "testLinks": opens the list in a text viewer and waits for it.
    static QPointer<QThread> openList(const QString& listPath);

    // LUMORA_IDM_REFERER and LUMORA_IDM_USER_AGENT, as far as headers name them, and
    // LUMORA_IDM_CUT_ADS 1 when the spliced ads of streams are to be cut.
    static QList<QByteArray> idmEnvironment(const PlayerHeaders& headers);
    // The manager's arguments for one download.
    static QStringList idmArguments(const QString& address, const QString& folder, const QString& fileName);
    // name with every path separator, ".." and control character replaced, so that the file stays in
    // the chosen folder.
    static QString safeFileName(const QString& name);
    // The lines of the list, or nothing when it cannot be read or is not valid in the locale's
    // encoding. CR LF, CR and LF end a line.
    static std::optional<QStringList> readLines(const QString& listPath);

private:
    static void run(const QString& listPath, const QString& folder, const std::optional<QString>& idmPath,
                    const PlayerHeaders& headers);
    static QPointer<QThread> startAndWait(const QString& name, const std::optional<QString>& program,
                                          const QStringList& arguments);
};
