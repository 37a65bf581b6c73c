/*
 * Accepts or refuses each new title text outright, never reporting it as intermediate.
 */
#include "editor/title_limit.h"

#include "platform/sjis.h"
#include "platform/text_rules.h"
#include "store/entry_line.h"

namespace navoki {

QValidator::State TitleLimitValidator::validate(QString& input, int&) const
{
    for (char32_t c : input.toStdU32String()) {
        if (isControlCharacter(c) || isLineBreak(c))
            return Invalid;
    }
    // No value means a character that cannot be encoded.
    const std::optional<std::size_t> bytes = sjis::encodedLength(input);
    if (!bytes || *bytes > kTitleFieldBytes)
        return Invalid;
    return Acceptable;
}

}  // namespace navoki
