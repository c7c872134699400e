// The settings page's sub-frame: shows one sub-page at a time, built anew by its runtime class name on
// every navigation (pages rebuilt from the store show what the store holds now), in a scroll area.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <string>
#include <string_view>

// What the frame calls on the pages it shows, when they have it.
class KVFramePage {
public:
    virtual ~KVFramePage() = default;
    virtual void OnNavigatedTo() {}
    virtual void OnNavigatedFrom() {}
};

class KVFrame : public QScrollArea {
    Q_OBJECT

public:
    explicit KVFrame(QWidget* parent = nullptr);

    // Leaves the page shown (its OnNavigatedFrom, then it is deleted later), builds a page of the named
    // class and enters it. False, and an empty frame, when the name is no page of the application.
    bool Navigate(std::string_view typeName);

    QWidget* ContentGet() const { return m_Content; }
    // The name of the last navigation, also when it failed.
    const std::string& SourcePageTypeGet() const { return m_SourcePageType; }

private:
    QPointer<QWidget> m_Content;
    std::string m_SourcePageType;
};
