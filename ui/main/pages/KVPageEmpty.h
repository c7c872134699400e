// A main page with nothing on it yet: stands where a page is still to come.
#pragma once

#include "core/uibridge/KVUiPage.h"

#include <QWidget>

class KVPageEmpty : public QWidget, public KVUiPage {
public:
    explicit KVPageEmpty(QWidget* parent = nullptr) : QWidget(parent) {}

    QWidget* WidgetGet() override { return this; }
    void OnNavigatedTo() override {}
    void OnNavigatedFrom() override {}
};
