/*
 * Composes the Japanese messages for history folder failures, while the base class carries the
 * error number.
 */
#include "store/history_error.h"

#include <cerrno>

namespace navoki {

// The base is constructed before text_, so number() already holds the mapped error when the
// message is put together.
HistoryError::HistoryError(int err, const std::string& folder)
    : IoError(ioErrorNumberFromErrno(err, folder)),
      text_("履歴のﾌｫﾙﾀﾞ " + folder + " に書き込めません (" + IoError::textFor(number()) + ")")
{
}

HistoryError::HistoryError(const std::string& folder, const std::string& notFolder)
    : IoError(ioErrorNumberFromErrno(ENOTDIR, folder)),
      text_("履歴のﾌｫﾙﾀﾞ " + folder + " に書き込めません (" + notFolder + " はﾌｫﾙﾀﾞではありません)")
{
}

HistoryError::HistoryError(const std::string& folder, const std::string& book, const std::string& recorded)
    : IoError(kAccessDenied),
      text_("履歴のﾌｫﾙﾀﾞ " + folder + " は " + recorded + " のもので、" + book + " の履歴には使えません")
{
}

}  // namespace navoki
