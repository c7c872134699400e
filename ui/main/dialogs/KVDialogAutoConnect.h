// The waiting dialog of auto-connect: lists the addresses the connect page waits for; the page closes
// it when one answers, or the user closes it with its button. Created by the connect page only (no
// default constructor).
#pragma once

#include "ui_KVDialogAutoConnect.h"

#include <QDialog>
#include <QStringList>

class QPushButton;

class KVDialogAutoConnect : public QDialog {
    Q_OBJECT

public:
    explicit KVDialogAutoConnect(QStringList targets, QWidget* parent = nullptr);
    ~KVDialogAutoConnect() override;

    // The heading line, then each target on a line of its own.
    static QString MessageTextGet(const QStringList& targets);

    const Ui::KVDialogAutoConnect& Elements() const { return ui; }
    QPushButton* buttonClose = nullptr;

private:
    void InitializeComponent();
    void Connect();
    void ButtonClose_Click();

    Ui::KVDialogAutoConnect ui;
    bool m_MarkupConnected = false;
};
