#include "base/R.h"

#include "base/Endpoints.h"

// APP_NAME is defined before WELCOME, which uses it: both live in this file, so they are
// initialised in this order.
const QString R::string::NONE = QStringLiteral("");
const QString R::string::APP_NAME = QStringLiteral("Lumora Pro");
const QString R::string::VERSION = QStringLiteral("V1.2.0 正式版");

const QString R::string::WELCOME =
    QStringLiteral(
        "\n欢迎使用【%s】\n此软件完全免费！并且项目开源！\n"
        "另外只建议用此工具观看哔哩哔哩没有的番剧，因为有弹幕看的才有意思。\n"
        "由于目标网站也是使用爬虫进行资源收集的，所以不保证视频的清晰度！大部分的视频清晰度都是很给力的，"
        "甚至有1080+的。\n"
        "个人认为，就算有清晰度极差的视频，只要下载到手机上，观看观感不会影响太多\n")
        .replace(QStringLiteral("%s"), R::string::APP_NAME);

const QList<ReleaseRecord> R::string::UPDATE_LOG = {
    {QStringLiteral("V1.2.0 正式版"),
     QStringLiteral("2020.04.27"),
     0,
     {QStringLiteral("1.添加备用播放器功能、解析m3u8视频（网速不快的话，体验应该会不佳）"),
      QStringLiteral("2.更改主界面比例为16:9,"), QStringLiteral("3.添加播放下一集功能"),
      QStringLiteral("4.新增接口2（太垃圾了，这个网站！实在没有好网站让我做测试><）"),
      QStringLiteral("5.提供临时更换背景图的解决方案，详情在“使用教程”分集里面"), QStringLiteral("...")}},
    {QStringLiteral("V1.1.0 正式版"),
     QStringLiteral("2020.04.20"),
     489,
     {QStringLiteral("1.添加设置功能"), QStringLiteral("2.添加批量下载功能"),
      QStringLiteral("3.添加检查更新功能"), QStringLiteral("...")}},
    {QStringLiteral("V1.0.1 测试版"),
     QStringLiteral("2020.04.19"),
     170,
     {QStringLiteral("1.添加使用教程的接口"), QStringLiteral("2.添加更新日志"),
      QStringLiteral("3.修复“关于按钮”的一些bug"), QStringLiteral("4.优化开启App时的流畅度"),
      QStringLiteral("...")}},
    {QStringLiteral("V1.0 测试版"),
     QStringLiteral("2020.04.12"),
     186,
     {QStringLiteral("1.发布"), QStringLiteral("...")}},
};

QString R::string::OPEN_SOURCE() {
    return Endpoints::current().OPEN_SOURCE;
}
QString R::string::TUTORIAL() {
    return Endpoints::current().TUTORIAL;
}
QString R::string::DOWNLOAD_LINK() {
    return Endpoints::current().DOWNLOAD_LINK;
}
