#include "downloads/BatchDownloadForm.h"

#include "base/Configuration.h"
#include "jobs/Failure.h"
#include "player/BatchDownload.h"
#include "base/DesktopFolder.h"

#include <QFileDialog>

BatchDownloadForm::BatchDownloadForm(const QString& links, const PlayerHeaders& headers, QWidget* parent)
    : QWidget(parent), links(links), headers(headers) {
    setupUi(this);
    connect(btnChooseDir, &QToolButton::clicked, this, &BatchDownloadForm::_chooseDir);
    connect(btnOK, &QPushButton::clicked, this, &BatchDownloadForm::finished);
    connect(btnCheckIDM, &QPushButton::clicked, this, &BatchDownloadForm::_checkIDM);
    connect(btnCheckLinks, &QPushButton::clicked, this, &BatchDownloadForm::_checkLinks);
}

void BatchDownloadForm::_chooseDir() {
    QString start;
    try {
        start = DesktopFolder::get_desktop();
    } catch (const Failure&) {
        // The dialog then opens wherever the platform likes.
    }
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选取文件夹"), start);
    if (chosen.isEmpty())
        return;
    dir = chosen;
    lblDir->setText(dir);
}

void BatchDownloadForm::finished() {
    if (dir.isEmpty())
        return;
    track(BatchDownload::start(links, dir, Configuration::getInstance()->idm_path, headers));
}

void BatchDownloadForm::_checkIDM() {
    // Not tracked: a resident download manager never ends, and the check must not hold an old window
    // open. It reports to no window anyway.
    BatchDownload::checkIdm(Configuration::getInstance()->idm_path);
}

void BatchDownloadForm::_checkLinks() {
    track(BatchDownload::openList(links));
}

void BatchDownloadForm::track(const QPointer<QThread>& job) {
    m_jobs.removeAll(nullptr);
    if (!job)
        return;
    m_jobs.append(job);
    // Queued: the job's thread emits it.
    connect(job, &QThread::finished, this, &BatchDownloadForm::_jobEnded, Qt::QueuedConnection);
}

bool BatchDownloadForm::busy() const {
    for (const QPointer<QThread>& job : m_jobs)
        if (job && job->isRunning())
            return true;
    return false;
}

void BatchDownloadForm::retire() {
    m_retired = true;
    if (busy())
        return;
    close();
    delete this;
}

void BatchDownloadForm::_jobEnded() {
    if (!m_retired || busy())
        return;
    close();
    deleteLater();
}
