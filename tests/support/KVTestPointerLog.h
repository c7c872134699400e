// Records what an input surface reports, as short texts: "Pressed LeftButtonPressed L.. #1 (10,20)".
#pragma once

#include "engine/input/KVInputSurface.h"

#include <string>
#include <vector>

class QWidget;

std::string KVTestPointerText(KVPointerEvent event, const KVPointerPoint& point);

class KVTestPointerLog {
public:
    // Adds a handler for every event of the widget's surface; removes them again at the end.
    explicit KVTestPointerLog(QWidget* widget);
    ~KVTestPointerLog();
    KVTestPointerLog(const KVTestPointerLog&) = delete;
    KVTestPointerLog& operator=(const KVTestPointerLog&) = delete;

    std::vector<std::string> Texts;
    std::vector<KVPointerPoint> Points;
    // Takes what was recorded so far.
    std::vector<std::string> Take();

private:
    KVInputSurface* m_Surface;
    std::vector<uint64_t> m_Tokens;
};
