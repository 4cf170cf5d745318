#include "welcome/WelcomeWidget.h"

#include "base/Configuration.h"
#include "common/ImageLoader.h"
#include "base/R.h"
#include "base/TextUtil.h"
#include "jobs/Worker.h"
#include "common/AiringGrid.h"
#include "common/AiringCard.h"
#include "welcome/WatchingPanel.h"
#include "welcome/ContinueCard.h"
#include "welcome/GreetingSound.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QLabel>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
constexpr int kTickMs = 1000;
constexpr int kAnimDelayMs = 500;
constexpr int kSoundVolume = 50;

// The calling thread (its own, as every job's) mostly yields the processor to the others: the
// picture must not slow the window's first paint, nor wait for long on a busy machine.
void yieldToWindow() {
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

} // namespace

WelcomeWidget::WelcomeWidget(QWidget* parent) : QWidget(parent), m_back(HandBack::to(this)) {
    config = Configuration::getInstance();
    welcomeWidget.setupUi(this);
    timer = new QTimer(this);
    animDateTime = new QPropertyAnimation(welcomeWidget.widgetDateTime, "pos", this);
    animWidget = new QPropertyAnimation(welcomeWidget.widget, "pos", this);
    animVersion = new QPropertyAnimation(welcomeWidget.widgetVersion, "pos", this);
    initAppearance();
}

void WelcomeWidget::initAppearance() {
    getImgData();
    _timerUpDate();
    connect(timer, &QTimer::timeout, this, [this] { _timerUpDate(); });
    timer->start(kTickMs);
    refreshHello();
    connect(config->notifier(), &SettingsNotifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String("user_name"))
            refreshHello();
    });
    initContinue();
    initToday();
    if (config->play_anim)
        initAnimation();
}

void WelcomeWidget::initContinue() {
    // Bottom right, clear of the clock above and the greeting on the left.
    continuePanel = new QWidget(this);
    continuePanel->setObjectName(QStringLiteral("continuePanel"));
    continuePanel->setGeometry(kContinueArea);
    continuePanel->setAttribute(Qt::WA_StyledBackground);
    continuePanel->setStyleSheet(QStringLiteral("#continuePanel{background-color: rgba(0, 0, 0, 84)}") +
                                 ContinueCard::panelStyle());
    auto* heading = new QLabel(QStringLiteral("继续观看"), continuePanel);
    heading->setStyleSheet(QStringLiteral("color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0); "
                                          "font: 14pt \"微软雅黑\";"));
    // How many followed series have new episodes; a click opens the follow window.
    followNews = new QPushButton(continuePanel);
    followNews->setCursor(Qt::PointingHandCursor);
    followNews->setFlat(true);
    followNews->setStyleSheet(
        QStringLiteral("QPushButton{color: #ff5246; background-color: rgba(0, 0, 0, 0); "
                       "border: none; font: 10pt \"微软雅黑\"; text-align: right}"
                       "QPushButton:hover{color: #ffffff}"));
    followNews->hide();
    connect(followNews, &QPushButton::clicked, this, &WelcomeWidget::followNewsClicked);
    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(followNews);
    m_continueGrid = new QGridLayout;
    m_continueGrid->setSpacing(8);
    auto* layout = new QVBoxLayout(continuePanel);
    layout->setContentsMargins(10, 6, 10, 10);
    layout->addLayout(top);
    layout->addLayout(m_continueGrid);
    continuePanel->hide();
}

void WelcomeWidget::initToday() {
    // Left, between the version box and the greeting.
    todayPanel = new QWidget(this);
    todayPanel->setObjectName(QStringLiteral("todayPanel"));
    todayPanel->setGeometry(20, 86, 420, 222);
    todayPanel->setAttribute(Qt::WA_StyledBackground);
    todayPanel->setStyleSheet(QStringLiteral("#todayPanel{background-color: rgba(0, 0, 0, 84)}") +
                              AiringCard::panelStyle());
    auto* heading = new QLabel(QStringLiteral("今日放送"), todayPanel);
    heading->setStyleSheet(QStringLiteral("color: rgb(236, 236, 236); background-color: rgba(0, 0, 0, 0); "
                                          "font: 14pt \"微软雅黑\";"));
    btnTimetable = new QPushButton(QStringLiteral("新番时间表"), todayPanel);
    btnTimetable->setObjectName(QStringLiteral("btnTimetable"));
    btnTimetable->setCursor(Qt::PointingHandCursor);
    btnTimetable->setFlat(true);
    btnTimetable->setStyleSheet(
        QStringLiteral("QPushButton{color: #ffb347; background-color: rgba(0, 0, 0, 0); "
                       "border: none; font: 10pt \"微软雅黑\"}"
                       "QPushButton:hover{color: #ffffff}"));
    // The style's button margin comes on top of the text.
    btnTimetable->ensurePolished();
    btnTimetable->setMinimumWidth(btnTimetable->fontMetrics().horizontalAdvance(btnTimetable->text()) + 24);
    connect(btnTimetable, &QPushButton::clicked, this, &WelcomeWidget::timetableRequested);
    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(btnTimetable);
    watchingPanel = new WatchingPanel(todayPanel, top, this);
    todayGrid = new AiringGrid(0);
    connect(todayGrid, &AiringGrid::chosen, this, &WelcomeWidget::airingClicked);
    auto* scroll = m_todayScroll = new QScrollArea(todayPanel);
    scroll->setObjectName(QStringLiteral("todayScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, #todayScroll > QWidget > QWidget{background: transparent}"));
    scroll->setWidget(todayGrid);
    todayNone = new QLabel(QStringLiteral("今天没有放送的番剧"), todayPanel);
    todayNone->setStyleSheet(QStringLiteral("color: rgb(200, 200, 200); background-color: rgba(0, 0, 0, 0); "
                                            "font: 10pt \"微软雅黑\";"));
    todayNone->hide();
    auto* layout = new QVBoxLayout(todayPanel);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addLayout(top);
    layout->addWidget(scroll, 1);
    layout->addWidget(todayNone, 1);
    todayPanel->hide();
}

void WelcomeWidget::showToday(const QVector<AnimeSubject>& subjects) {
    todayGrid->setSubjects(subjects.mid(0, kTodayCards));
    todayNone->setVisible(subjects.isEmpty());
    m_todayScroll->setVisible(!subjects.isEmpty());
    todayPanel->show();
}

void WelcomeWidget::hideToday() {
    todayPanel->hide();
    watchingPanel->clear();
    todayPanel->hide();
    todayGrid->setSubjects({});
}

void WelcomeWidget::showContinue(const QVector<ContinueEntry>& entries) {
    // The cards there are filled in place: a refresh after every play must cost the window little.
    // One row, as many cards as the area's width holds.
    const QMargins margins = continuePanel->layout()->contentsMargins();
    const int spacing = m_continueGrid->horizontalSpacing();
    const int fit = (kContinueArea.width() - margins.left() - margins.right() + spacing) /
                    (ContinueCard::kWidth + spacing);
    const int count = qMin(entries.size(), qMin(kContinueCards, qMax(1, fit)));
    const QVector<ContinueCard*> cards = continueCards();
    for (int i = count; i < cards.size(); ++i) {
        m_continueGrid->removeWidget(cards[i]);
        delete cards[i];
    }
    for (int i = 0; i < count; ++i) {
        if (i < cards.size()) {
            cards[i]->setEntry(entries[i]);
            continue;
        }
        auto* card = new ContinueCard(entries[i], continuePanel);
        connect(card, &ContinueCard::clicked, this, [this, card] { emit continueClicked(card->entry()); });
        m_continueGrid->addWidget(card, 0, i, Qt::AlignLeft | Qt::AlignTop);
    }
    m_hasContinue = count > 0;
    continuePanel->setVisible(m_hasContinue || !followNews->isHidden());
    fitContinuePanel();
}

void WelcomeWidget::fitContinuePanel() {
    // As large as its cards and heading, in the bottom right corner of its area: no empty panel
    // around a lone card.
    continuePanel->layout()->activate();
    const QSize need = continuePanel->layout()->sizeHint().boundedTo(kContinueArea.size());
    continuePanel->setGeometry(QRect(
        QPoint(kContinueArea.right() - need.width() + 1, kContinueArea.bottom() - need.height() + 1), need));
}

void WelcomeWidget::showFollowNews(int seriesWithNewEpisodes) {
    followNews->setText(QStringLiteral("追番：%1部有新集数").arg(seriesWithNewEpisodes));
    followNews->setVisible(seriesWithNewEpisodes > 0);
    continuePanel->setVisible(m_hasContinue || seriesWithNewEpisodes > 0);
    fitContinuePanel();
}

QVector<ContinueCard*> WelcomeWidget::continueCards() const {
    QVector<ContinueCard*> cards;
    for (int i = 0; i < m_continueGrid->count(); ++i)
        if (auto* card = qobject_cast<ContinueCard*>(m_continueGrid->itemAt(i)->widget()))
            cards.push_back(card);
    return cards;
}

void WelcomeWidget::_timerUpDate() {
    _timerUpDate(QDateTime::currentDateTime());
}

void WelcomeWidget::_timerUpDate(const QDateTime& now) {
    currDateTime = now.toLocalTime();
    hello = HelloWord::getHelloWord(currDateTime);
    currDate = currDateTime.toString(QStringLiteral("yyyy年MM月dd日"));
    currTime = currDateTime.toString(QStringLiteral("HH:mm:ss"));
    welcomeWidget.lblDate->setText(currDate);
    welcomeWidget.lblTime->setText(hello.period + QLatin1Char(' ') + currTime);
}

void WelcomeWidget::refreshHello() {
    welcomeWidget.lblHello->setText(hello.greeting + QLatin1Char(' ') + config->user_name);
    welcomeWidget.lblHelloWord->setText(hello.phrase);
    welcomeWidget.lblVersion->setText(R::string::APP_NAME + QLatin1Char(' ') + R::string::VERSION);
}

void WelcomeWidget::getImgData() {
    // Never kept larger than the largest screen can show: the page is drawn stretched anyway.
    QSize bound = size();
    for (const QScreen* screen : QGuiApplication::screens())
        bound = bound.expandedTo(screen->size() * screen->devicePixelRatio());
    const QString path = kBackgroundPath;
    Worker::run<QImage>(
        QStringLiteral("背景图"), m_back, m_back->token().child(),
        [path, bound] {
            yieldToWindow();
            return readBackground(path, bound);
        },
        [this](QImage image) {
            imgData = std::move(image);
            canDraw = !imgData.isNull();
            update();
        });
}

QImage WelcomeWidget::readBackground(const QString& path, const QSize& bound) {
    // Only a plain file: a pipe or a device would hold the worker.
    if (!QFileInfo(path).isFile())
        return QImage();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file);
    // The declared size first: the decoder would allocate whatever the file claims.
    const QSize declared = reader.size();
    if (!ImageLoader::withinLimits(declared))
        return QImage();
    QSize target = declared;
    if (declared.width() > bound.width() || declared.height() > bound.height()) {
        target = declared.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        if (reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull() || image.size() == target)
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void WelcomeWidget::paintEvent(QPaintEvent* event) {
    if (canDraw) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), imgData);
    }
    QWidget::paintEvent(event);
}

void WelcomeWidget::initAnimation() {
    QWidget* dateTime = welcomeWidget.widgetDateTime;
    QWidget* greeting = welcomeWidget.widget;
    QWidget* version = welcomeWidget.widgetVersion;
    dateTime->move(width(), 20);
    greeting->move(-(greeting->width() + 20), 360);
    version->move(-(version->width() + 20), 20);
    QTimer::singleShot(kAnimDelayMs, this, &WelcomeWidget::doAnim);
}

void WelcomeWidget::doAnim() {
    // A negative duration would be refused and leave the boxes outside the page.
    const int duration = qMax(0, config->anim_duration);
    const auto prepare = [duration](QPropertyAnimation* anim, const QPoint& end) {
        anim->setDuration(duration);
        anim->setStartValue(qobject_cast<QWidget*>(anim->targetObject())->pos());
        anim->setEndValue(end);
    };
    prepare(animDateTime, QPoint(650, 20));
    prepare(animVersion, QPoint(20, 20));
    prepare(animWidget, QPoint(20, 360));
    // Connected before the start: an animation of no length ends inside start().
    connect(animVersion, &QPropertyAnimation::finished, this, &WelcomeWidget::_animFinished);
    animDateTime->start();
    animVersion->start();
    animWidget->start();
}

void WelcomeWidget::_animFinished() {
    if (config->first_open || !config->play_sound)
        return;
    // A missing sound plays nothing and says nothing.
    if (!QFileInfo(kSoundPath).isFile())
        return;
    sound =
        new GreetingSound(QUrl::fromLocalFile(QFileInfo(kSoundPath).absoluteFilePath()), kSoundVolume, this);
    sound->play();
}
