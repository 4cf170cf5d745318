#include "welcome/HelloWord.h"

HelloWord HelloWord::getHelloWord(const QDateTime& when) {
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
