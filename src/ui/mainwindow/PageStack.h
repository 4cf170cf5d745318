#pragma once

#include <QObject>

class QStackedWidget;
class QWidget;

// The main window's pages, by name; their places in the stack are the layout's.
class PageStack : public QObject {
    Q_OBJECT
public:
    enum class Page { Welcome = 0, Results = 1, Detail = 2, NoResult = 3 };

    explicit PageStack(QWidget* root, QObject* parent = nullptr);

    Page current() const;
    void show(Page page);
    // The series page, remembering where it was opened from for back().
    void showDetail();
    // One step back: the series page returns where it was opened from, the no-result page to the
    // welcome page, the results to the welcome page.
    void back();

signals:
    // Emitted on every real change of page.
    void changed(PageStack::Page page);

private:
    QStackedWidget* m_stack;
    // The page the series page was opened from, where back returns.
    Page m_detailFrom = Page::Results;
};
