#include "Utils/TextUtil.h"

#include "Utils/DesktopFolder.h"
#include "jobs/Failure.h"

#include <QTextDocument>
#include <limits>

bool TextUtil::hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QString TextUtil::elide(const QString& text, int maxChars) {
    if (text.size() <= maxChars)
        return text;
    int keep = maxChars;
    // Never split a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("…（省略 %1 字）").arg(text.size() - keep);
}

QString TextUtil::plainToolTip(const QString& text) {
    const QString tip = elide(text, kConsoleChars);
    return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip;
}

QString TextUtil::get_desktop() {
    const QString desktop = DesktopFolder::path();
    if (desktop.isEmpty())
        throw Failure(QStringLiteral("找不到桌面文件夹"));
    return desktop;
}

int TextUtil::getIntegerDigits(qint64 num) {
    int digits = 1;
    for (qint64 bound = 10; num >= bound; bound *= 10) {
        ++digits;
        if (bound > std::numeric_limits<qint64>::max() / 10)
            break;
    }
    return digits;
}

HelloWord TextUtil::getHelloWord(const QDateTime& when) {
    const int hour = when.toLocalTime().time().hour();
    const QString daytime = QStringLiteral("今天想要看点什么呢？\n我这里什么都有哦！(大概)");
    if (hour >= 23 || hour < 2)
        return {QStringLiteral("午夜"), QStringLiteral("还没睡呢"),
                QStringLiteral("你是否在思考问题呢，\n不妨跟我一起来放松一下！")};
    if (hour < 5)
        return {QStringLiteral("凌晨"), QStringLiteral("快睡觉吧"),
                QStringLiteral("明天还有工作呢！\n真的真的不能熬夜的！")};
    if (hour < 7)
        return {QStringLiteral("清晨"), QStringLiteral("起好早啊"),
                QStringLiteral("莫非是通宵了？\n这可不是好习惯呀！")};
    if (hour < 8)
        return {QStringLiteral("早上"), QStringLiteral("早上好"),
                QStringLiteral("今天要来点什么呢？\n我这里什么都有哦！")};
    if (hour < 11)
        return {QStringLiteral("上午"), QStringLiteral("上午好"), daytime};
    if (hour < 13)
        return {QStringLiteral("中午"), QStringLiteral("中午好"), daytime};
    if (hour < 17)
        return {QStringLiteral("下午"), QStringLiteral("下午好"), daytime};
    if (hour < 19)
        return {QStringLiteral("傍晚"), QStringLiteral("下班了"),
                QStringLiteral("是要先吃饭呢，\n还是先欣赏我呢？")};
    if (hour < 22)
        return {QStringLiteral("晚上"), QStringLiteral("晚上好"),
                QStringLiteral("好好放松一下吧，\n我这里有好看的哦！")};
    return {QStringLiteral("深夜"), QStringLiteral("夜深了"),
            QStringLiteral("早点休息吧！\n不要依依不舍了！")};
}
