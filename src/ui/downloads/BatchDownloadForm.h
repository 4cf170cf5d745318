#pragma once

#include "sources/PlayerHeaders.h"
#include "ui_batchDownloadForm.h"

#include <QList>
#include <QPointer>
#include <QThread>
#include <QWidget>

// Hands the download list to the download manager into a folder the user picks, and offers the two
// checks. The jobs it starts run on their own; the window only keeps the handles of its batches and
// list checks, to know when it may go.
class BatchDownloadForm : public QWidget, public Ui_batchDownloadForm {
    Q_OBJECT
public:
    // links: the download list, fixed for the whole run; headers: what its source wants sent with
    // the videos.
    explicit BatchDownloadForm(const QString& links, const PlayerHeaders& headers = {},
                               QWidget* parent = nullptr);

    // A newer window takes over: this one closes and goes at once, or, while a batch or list check it
    // started still runs, stays until the last of them has ended.
    void retire();
    // Whether a batch or list check this window started still runs.
    bool busy() const;

    const QString links;
    const PlayerHeaders headers;
    // Empty until a folder is chosen.
    QString dir;

public slots:
    void finished();

private slots:
    void _chooseDir();
    void _checkIDM();
    void _checkLinks();
    void _jobEnded();

private:
    void track(const QPointer<QThread>& job);

    QList<QPointer<QThread>> m_jobs;
    bool m_retired = false;
};
