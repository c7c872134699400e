// The click series of the application: presses of the mouse or a pen, each within the double-click interval
// of the one before, wherever in the application they land. A series that brought up a page (a fast click
// series on a server row opens the connection) is no input for that page: the page marks the moment it
// is shown and asks, for each of its presses, whether the series in progress then still goes on. UI thread
// only.
#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

class KVClickSeries : public QObject {
    Q_OBJECT

public:
    // Hears every press of the application from now on.
    explicit KVClickSeries(QObject* parent = nullptr);
    ~KVClickSeries() override;

    // The series in progress now, if any, is the one later presses are compared with.
    void Mark();
    // Whether the last press, and every press since the mark, came within the double-click interval of the
    // press before it, starting from a press before the mark.
    bool LastPressContinuesMarked() const { return m_Continues; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Platform time stamps, in milliseconds; they wrap.
    std::optional<uint32_t> m_LastPress;
    bool m_Marked = false;
    bool m_Continues = false;
};
