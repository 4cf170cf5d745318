#include "mainwindow/PageStack.h"

#include "common/ByName.h"

#include <QStackedWidget>

PageStack::PageStack(QWidget* root, QObject* parent)
    : QObject(parent), m_stack(byName<QStackedWidget>(root, "stackedWidget")) {
    connect(m_stack, &QStackedWidget::currentChanged, this, [this] { emit changed(current()); });
}

PageStack::Page PageStack::current() const {
    return Page(m_stack->currentIndex());
}

void PageStack::show(Page page) {
    m_stack->setCurrentIndex(int(page));
}

void PageStack::showDetail() {
    if (current() != Page::Detail)
        m_detailFrom = current();
    show(Page::Detail);
}

void PageStack::back() {
    switch (current()) {
    case Page::Welcome:
        return;
    case Page::Results:
    case Page::NoResult:
        show(Page::Welcome);
        return;
    case Page::Detail:
        show(m_detailFrom);
        return;
    }
}
