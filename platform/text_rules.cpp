/*
 * Tests single code points; the two sets only overlap: tab is no line break, U+2028 no control
 * character.
 */
#include "platform/text_rules.h"

#include <QChar>

namespace navoki {

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControlCharacter(char32_t c)
{
    return QChar::category(c) == QChar::Other_Control;
}

}  // namespace navoki
