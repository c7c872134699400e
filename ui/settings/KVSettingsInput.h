// Helpers of the settings pages' number boxes, shared by every page that has one.
#pragma once

#include <QString>

#include <cstdint>

class QLineEdit;
class QWidget;

// Keeps a box digits-only (ASCII '0'..'9'); call it from the box's textEdited. When something was removed,
// the caret steps back by one place, however many characters went.
void FilterDigits(QLineEdit* sender);

// False for the empty text only, leaving value alone. Otherwise skips leading white space and reads decimal
// digits up to the first other character: no digit gives 0, more than 32 bits gives 4294967295.
bool ParseUnsigned(const QString& text, uint32_t& value);

void SetControlEnabled(QWidget* control, bool enabled);
