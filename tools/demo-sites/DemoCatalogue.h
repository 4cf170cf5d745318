#pragma once

#include <QList>
#include <QString>

// One invented series of the sample catalogue.
struct DemoSeries {
    int id;
    QString title;
    QString latest;
    QString area;
    QString time;
    QString star;
    int episodes;
};

// The sample catalogue that the demo sites serve. "少女" matches more than eight titles; "abc"
// matches none.
class DemoCatalogue {
public:
    static const QList<DemoSeries>& all();
    static const DemoSeries* byId(int id);
    static QList<DemoSeries> search(const QString& word);
    // "第01集": the number padded to the width of the count, at least two digits.
    static QByteArray episodeName(int episode, int count);
};
