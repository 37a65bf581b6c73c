#pragma once

#include <QValidator>

namespace navoki {

// Keeps the title box within the 24-byte title field: the text must encode to
// at most 24 bytes of Shift-JIS (12 double-byte characters, 24 single-byte
// ones, or a mix). A character CP932 cannot hold, or a control character such
// as a pasted line break, would never fit the book's line and is refused too.
// A refused keystroke, input-method commit or paste leaves the box as it was.
class TitleLimitValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override;
};

}  // namespace navoki
