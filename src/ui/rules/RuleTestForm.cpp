#include "rules/RuleTestForm.h"

#include "common/PlainMessage.h"
#include "common/Styles.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "base/TextUtil.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/HtmlPage.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/RuleFile.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace {

using Say = std::function<void(const QString&)>;

int longestLine(const QString& text) {
    int longest = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        longest = qMax(longest, int(line.size()));
    return longest;
}

QString shown(const QString& text) {
    return TextUtil::elide(text, TextUtil::kLabelChars);
}

// Pages are read as browsers build them, with a <tbody> around a table's rows: an expression written
// for the older reading ("table/tr") matches nothing. Said when a step found nothing.
void sayTableHint(const QStringList& expressions, const Say& say) {
    static const QRegularExpression rows(QStringLiteral("table(\\[[^\\]]*\\])?/tr"));
    for (const QString& expression : expressions)
        if (rows.match(expression).hasMatch())
            say(QStringLiteral("提示：“%1”中 table 下直接写 tr：页面按浏览器的方式解析，表格的行在 tbody 里，"
                               "请写作 table/tbody/tr 或 table//tr")
                    .arg(shown(expression)));
}

// A request as it goes out: method and address, and the body of a POST.
void sayRequest(const QString& label, const RuleAdapter::Request& request, const Say& say) {
    say(QStringLiteral("%1：%2 %3")
            .arg(label, request.post ? QStringLiteral("POST") : QStringLiteral("GET"), shown(request.url)));
    if (request.post)
        say(QStringLiteral("请求内容：%1").arg(shown(QString::fromUtf8(request.body))));
}

// The steps of one test, each said as soon as it is done. Throws Failure where a step fails.
void runSteps(const Rule& rule, const QString& word, const NetContext& net, const QString& resolverPath,
              const Say& say) {
    const RuleAdapter adapter(rule, net, resolverPath);
    const QString missing = RuleFile::missingForSearch(rule);
    if (!missing.isEmpty())
        throw Failure(missing);
    const RuleAdapter::Request request = adapter.searchRequest(word);
    sayRequest(QStringLiteral("请求"), request, say);

    const bool api = rule.searchByApi();
    const HttpClient http(api ? adapter.apiOptions() : adapter.pageOptions(), CancelToken::current());
    const HttpResponse reply = request.post ? http.post(request.url, request.body, request.headers)
                                            : http.get(request.url, request.headers);
    say(QStringLiteral("回复：HTTP %1，%2 字节").arg(reply.status).arg(reply.body.size()));
    if (reply.status >= 400)
        throw Failure(api ? QStringLiteral("搜索接口返回 HTTP %1").arg(reply.status)
                          : QStringLiteral("搜索页面返回 HTTP %1").arg(reply.status));

    QStringList matched;
    const RuleAdapter::SearchPage page = api ? adapter.readSearchReply(reply.body, &matched)
                                             : adapter.readSearchPage(reply.body, reply.contentType);
    for (const QString& line : matched)
        say(shown(line));
    say(QStringLiteral("解析：%1 项结果，跳过 %2 项").arg(page.hits.size()).arg(page.skipped.size()));
    for (int i = 0; i < page.hits.size(); ++i)
        say(QStringLiteral("结果 %1：%2 — %3")
                .arg(i + 1)
                .arg(shown(page.hits.at(i).title), shown(page.hits.at(i).url)));
    for (const QString& reason : page.skipped)
        say(QStringLiteral("跳过 %1").arg(shown(reason)));
    if (page.hits.isEmpty()) {
        if (api)
            throw Failure(QStringLiteral("接口回复中没有结果（检查 listPath、namePath、sourcePath）"));
        sayTableHint({rule.searchList, rule.searchName, rule.searchResult}, say);
        throw Failure(QStringLiteral("搜索页面中没有结果（检查 searchList、searchName、searchResult）"));
    }

    const QString first = page.hits.first().url;
    say(QStringLiteral("打开第一项：%1").arg(shown(first)));
    QList<CrawlUtil::Road> roads;
    if (rule.chaptersByApi()) {
        const RuleAdapter::Request chapters = adapter.chapterRequest(first);
        sayRequest(QStringLiteral("剧集请求"), chapters, say);
        const HttpClient apiHttp(adapter.apiOptions(), CancelToken::current());
        const HttpResponse answer = chapters.post
                                        ? apiHttp.post(chapters.url, chapters.body, chapters.headers)
                                        : apiHttp.get(chapters.url, chapters.headers);
        say(QStringLiteral("回复：HTTP %1，%2 字节").arg(answer.status).arg(answer.body.size()));
        if (answer.status >= 400)
            throw Failure(QStringLiteral("剧集接口返回 HTTP %1").arg(answer.status));
        QStringList steps;
        roads = adapter.readChapterReply(answer.body, first, &steps);
        for (const QString& line : steps)
            say(shown(line));
        if (roads.isEmpty())
            throw Failure(
                QStringLiteral("剧集接口的回复中没有剧集（检查 roadsPath、episodesPath 和剧集地址）"));
    } else {
        try {
            roads = adapter.roads(say, first);
        } catch (const Failure&) {
            sayTableHint({rule.chapterRoads, rule.chapterResult}, say);
            throw;
        }
    }
    say(QStringLiteral("线路：%1 条").arg(roads.size()));
    for (int i = 0; i < roads.size(); ++i) {
        const EpisodeTable& episodes = roads.at(i).second;
        QStringList names;
        for (auto it = episodes.cbegin();
             it != episodes.cend() && names.size() < RuleTestForm::kEpisodesShown; ++it)
            names << shown(it.value().first);
        say(QStringLiteral("线路 %1「%2」：%3 集：%4%5")
                .arg(i + 1)
                .arg(shown(roads.at(i).first))
                .arg(episodes.size())
                .arg(names.join(QStringLiteral("、")),
                     episodes.size() > names.size() ? QStringLiteral("…") : QString()));
    }

    const QPair<QString, QString> episode = roads.first().second.first();
    say(QStringLiteral("第一集：%1 — %2").arg(shown(episode.first), shown(episode.second)));
    const QString video = adapter.getVideoUrl(episode.second);
    say(QStringLiteral("视频地址：%1").arg(shown(video)));
}

} // namespace

RuleTestForm::RuleTestForm(const NetContext& net, const QString& resolverPath, const QString& rulesFolder,
                           QWidget* parent)
    : QWidget(parent), m_net(net), m_resolverPath(resolverPath), m_rulesFolder(rulesFolder),
      m_back(HandBack::to(this)) {
    setWindowTitle(QStringLiteral("规则测试"));
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    resize(600, 560);
    setStyleSheet(QStringLiteral("QWidget{font: 10pt \"微软雅黑\"}") + TOOL_BUTTON_STYLE);

    txtRule = new QPlainTextEdit(this);
    txtRule->setPlaceholderText(QStringLiteral("在此粘贴规则（JSON 或分享文本），或选择规则文件"));
    txtWord = new QLineEdit(this);
    txtWord->setPlaceholderText(QStringLiteral("搜索词"));
    btnChooseFile = new QPushButton(QStringLiteral("选择文件"), this);
    btnStart = new QPushButton(QStringLiteral("开始测试"), this);
    btnImport = new QPushButton(QStringLiteral("导入规则"), this);
    for (QPushButton* button : {btnChooseFile, btnStart, btnImport})
        button->setFixedSize(90, 30);
    txtSteps = new QPlainTextEdit(this);
    txtSteps->setReadOnly(true);
    txtSteps->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("规则"), this), 0, 0, 1, 4);
    layout->addWidget(txtRule, 1, 0, 1, 4);
    layout->addWidget(txtWord, 2, 0);
    layout->addWidget(btnChooseFile, 2, 1);
    layout->addWidget(btnStart, 2, 2);
    layout->addWidget(btnImport, 2, 3);
    layout->addWidget(new QLabel(QStringLiteral("测试步骤"), this), 3, 0, 1, 4);
    layout->addWidget(txtSteps, 4, 0, 1, 4);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(1, 2);
    layout->setRowStretch(4, 3);

    connect(btnChooseFile, &QPushButton::clicked, this, &RuleTestForm::chooseFile);
    connect(btnStart, &QPushButton::clicked, this, &RuleTestForm::start);
    connect(txtWord, &QLineEdit::returnPressed, this, &RuleTestForm::start);
    connect(btnImport, &QPushButton::clicked, this, &RuleTestForm::importRule);
}

RuleTestForm::~RuleTestForm() {
    m_back->close();
}

QStringList RuleTestForm::steps() const {
    return txtSteps->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void RuleTestForm::closeEvent(QCloseEvent* event) {
    // The run's requests end with its token; nothing of it is shown any more.
    m_token.cancel();
    ++m_run;
    m_running = false;
    QWidget::closeEvent(event);
}

void RuleTestForm::showLine(const QString& line) {
    txtSteps->appendPlainText(TextUtil::elide(line, kLineChars));
}

void RuleTestForm::start() {
    // A second start ends the test that runs and begins anew with what the window holds now.
    m_token.cancel();
    const quint64 run = ++m_run;
    m_running = false;
    txtSteps->clear();

    Rule rule;
    QString reason;
    if (!RuleFile::fromShareText(txtRule->toPlainText(), &rule, &reason)) {
        showLine(QStringLiteral("规则有误：%1").arg(reason));
        return;
    }
    const QString word = txtWord->text().trimmed();
    if (word.isEmpty()) {
        showLine(QStringLiteral("请先输入搜索词"));
        return;
    }
    showLine(
        QStringLiteral("规则：%1（版本 %2）").arg(shown(RuleFile::displayName(rule)), shown(rule.version)));
    for (const QString& feature : RuleFile::features(rule))
        showLine(feature);
    // Each expression as it is evaluated, where that differs from how it is written.
    const std::pair<const char*, QString> expressions[] = {
        {"searchList", rule.searchList},     {"searchName", rule.searchName},
        {"searchResult", rule.searchResult}, {"searchImg", rule.searchImg},
        {"chapterRoads", rule.chapterRoads}, {"chapterResult", rule.chapterResult}};
    for (const auto& [key, written] : expressions) {
        // A JSON source's search reads no page.
        if (rule.searchByApi() && QByteArray(key).startsWith("search"))
            continue;
        if (written.trimmed().isEmpty() &&
            (qstrcmp(key, "searchName") == 0 || qstrcmp(key, "searchResult") == 0))
            showLine(QStringLiteral("%1 为空：读结果节点本身").arg(QLatin1String(key)));
        else if (!written.trimmed().isEmpty() && HtmlPage::relative(written) != written.trimmed())
            showLine(
                QStringLiteral("%1 按 %2 读取").arg(QLatin1String(key), shown(HtmlPage::relative(written))));
    }

    m_token = m_back->token().child();
    m_running = true;
    const std::shared_ptr<HandBack> back = m_back;
    const CancelToken token = m_token;
    // Lines of a superseded run are dropped on arrival.
    const Say say = [this, back, token, run](const QString& line) {
        back->post([this, token, run, line] {
            if (!token.isCancelled() && run == m_run)
                showLine(line);
        });
    };
    const auto done = [this, back, run] { back->post([this, run] { finish(run); }); };
    Worker::start(
        QStringLiteral("规则测试"),
        [rule, word, net = m_net, resolver = m_resolverPath, say, done] {
            try {
                runSteps(rule, word, net, resolver, say);
                say(QStringLiteral("测试完成"));
            } catch (const Failure& failure) {
                say(QStringLiteral("失败：%1").arg(failure.message()));
            }
            done();
        },
        token,
        [say, done](const QString& cause) {
            say(QStringLiteral("失败：%1").arg(cause));
            done();
        });
}

void RuleTestForm::finish(quint64 run) {
    if (run == m_run)
        m_running = false;
}

void RuleTestForm::chooseFile() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择规则文件"), m_rulesFolder,
                                                      QStringLiteral("规则文件 (*.json);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showLine(QStringLiteral("无法读取规则文件：%1").arg(shown(path)));
        return;
    }
    // One byte past the limit is enough to refuse it; a huge file is never read whole.
    const QByteArray text = file.read(RuleFile::kMaxBytes + 1);
    if (text.size() > RuleFile::kMaxBytes) {
        showLine(QStringLiteral("规则文件超过 1 MB，未读取：%1").arg(shown(path)));
        return;
    }
    QString shownText = QString::fromUtf8(text);
    if (longestLine(shownText) > kLongestLine) {
        // A text box lays a long line out in time that grows faster than its length: a valid rule is
        // shown as its JSON, spread over lines.
        Rule rule;
        QByteArray json;
        if (RuleFile::fromShareText(shownText, &rule, nullptr, &json))
            shownText = QString::fromStdString(nlohmann::ordered_json::parse(json.toStdString()).dump(2));
        if (longestLine(shownText) > kLongestLine) {
            showLine(QStringLiteral("规则文件中有超过 %1 字的一行，未读取：%2")
                         .arg(kLongestLine)
                         .arg(shown(path)));
            return;
        }
    }
    txtRule->setPlainText(shownText);
}

void RuleTestForm::importRule() {
    Rule rule;
    QString reason;
    QByteArray json;
    if (!RuleFile::fromShareText(txtRule->toPlainText(), &rule, &reason, &json)) {
        showLine(QStringLiteral("规则有误，未导入：%1").arg(reason));
        return;
    }
    RuleBook book(m_rulesFolder, Sources::reservedNames());
    book.load({});
    const std::optional<Rule> kept = book.find(rule.name);
    bool replace = false;
    switch (book.standing(rule)) {
    case RuleBook::Standing::New:
        break;
    case RuleBook::Standing::SameVersion:
    case RuleBook::Standing::OlderThanKept:
        showLine(QStringLiteral("未导入：已有同名规则“%1”（版本 %2），不比版本 %3 旧")
                     .arg(shown(rule.name), shown(kept->version), shown(rule.version)));
        return;
    case RuleBook::Standing::ReplacesOlder:
        if (!PlainMessage::ask(this, windowTitle(),
                               QStringLiteral("已有同名规则“%1”（版本 %2），要用版本 %3 替换吗？")
                                   .arg(shown(rule.name), shown(kept->version), shown(rule.version)))) {
            showLine(
                QStringLiteral("未导入：保留规则“%1”的版本 %2").arg(shown(rule.name), shown(kept->version)));
            return;
        }
        replace = true;
        break;
    }
    QString error;
    if (book.save(rule, json, replace, &error) != RuleBook::SaveResult::Saved) {
        showLine(QStringLiteral("未导入：%1").arg(error));
        return;
    }
    showLine(QStringLiteral("已导入规则“%1”（版本 %2）").arg(shown(rule.name), shown(rule.version)));
    emit ruleImported(rule);
}
