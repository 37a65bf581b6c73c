/*
 * Words a recorded book change for the reader and resolves undo and redo entries to the change
 * beneath them. Both public functions first ask whether the kind is an undo or a redo; for those,
 * `of` holds the kind taken back or made again, and the title belongs to that inner change.
 */
#include "platform/change_text.h"

#include "platform/sjis.h"

namespace navoki {

namespace {

QString kindText(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Register: return QStringLiteral("登録");
    case ChangeKind::Delete: return QStringLiteral("削除");
    case ChangeKind::Move: return QStringLiteral("並び替え");
    case ChangeKind::Sort: return QStringLiteral("ソート");
    case ChangeKind::Import: return QStringLiteral("取り込み");
    case ChangeKind::Undo: return QStringLiteral("元に戻す");
    case ChangeKind::Redo: return QStringLiteral("やり直し");
    case ChangeKind::Restore: return QStringLiteral("復元");
    case ChangeKind::Recovered: return QStringLiteral("書き込み前の控え");
    case ChangeKind::LinkDelete: return QStringLiteral("リンク切れの削除");
    case ChangeKind::LinkReplace: return QStringLiteral("移転先への書き換え");
    case ChangeKind::Merge: return QStringLiteral("同期の競合の統合");
    case ChangeKind::ConflictCopy: return QStringLiteral("同期の競合の写し");
    case ChangeKind::Current: return QStringLiteral("現在の内容");
    }
    // Reached by a value with no case above; titled() would then show the bracketed title alone.
    return {};
}

// A title of nothing but spaces leaves the kind by itself, without empty brackets.
QString titled(ChangeKind kind, std::string_view title)
{
    // The title field's padding is no part of the title.
    while (!title.empty() && title.back() == ' ')
        title.remove_suffix(1);
    QString text = kindText(kind);
    if (!title.empty())
        text += QStringLiteral("「") + sjis::decode(title) + QStringLiteral("」");
    return text;
}

bool takesBack(ChangeKind kind)
{
    return kind == ChangeKind::Undo || kind == ChangeKind::Redo;
}

}  // namespace

QString changeText(const Change& change)
{
    if (takesBack(change.kind))
        return kindText(change.kind) + QStringLiteral("（") + titled(change.of, change.title) + QStringLiteral("）");
    return titled(change.kind, change.title);
}

// Unwraps one level: an undo of a deletion titled "B" gives the deletion of "B", so undoing an
// undo names the original change.
Change changeMade(const Change& change)
{
    if (takesBack(change.kind))
        return Change{change.of, change.title, change.of};
    return change;
}

}  // namespace navoki
