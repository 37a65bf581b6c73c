#include "editor/title_limit.h"

#include "platform/sjis.h"
#include "store/entry_line.h"

namespace navoki {

QValidator::State TitleLimitValidator::validate(QString& input, int&) const
{
    for (char32_t c : input.toStdU32String()) {
        if (QChar::category(c) == QChar::Other_Control || c == 0x2028 || c == 0x2029)
            return Invalid;
    }
    const std::optional<std::size_t> bytes = sjis::encodedLength(input);
    if (!bytes || *bytes > kTitleFieldBytes)
        return Invalid;
    return Acceptable;
}

}  // namespace navoki
