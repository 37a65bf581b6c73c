#include "editor/NavokiSubU.h"

#include "editor/title_limit.h"
#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "platform/text_rules.h"
#include "store/entry_line.h"
#include "ui_TForm2.h"

#include <QFileInfo>

#include <limits>
#include <optional>
#include <string>

namespace navoki {

namespace {

// A pasted text becomes one URL on one line of the book: its first line
// (line breaks in front of it skipped) without control characters, since a
// CR, Ctrl-Z or NUL in the file would split or cut the book when read again.
QString oneLineUrl(const QString& pasted)
{
    const std::u32string text = pasted.toStdU32String();
    std::u32string url;
    std::size_t i = 0;
    while (i < text.size() && isLineBreak(text[i]))
        ++i;
    for (; i < text.size() && !isLineBreak(text[i]); ++i) {
        if (!isControlCharacter(text[i]))
            url.push_back(text[i]);
    }
    return QString::fromStdU32String(url);
}

QString titleMissingText()
{
    return QStringLiteral("ＵＲＬのタイトルを入力して下さい！");
}

QString urlUnsavableText(char32_t c)
{
    return QStringLiteral("アドレス（ＵＲＬ）に保存できない文字 %1 が含まれています！").arg(sjis::describeCharacter(c));
}

QString titleUnsavableText(char32_t c)
{
    return QStringLiteral("ＵＲＬのタイトルに保存できない文字 %1 が含まれています！").arg(sjis::describeCharacter(c));
}

QString savedText(const QString& fileName)
{
    return QStringLiteral("アドレス（ＵＲＬ）を") + QLatin1Char(' ') + QLatin1Char('"') + QLatin1Char(' ') + fileName +
           QLatin1Char(' ') + QLatin1Char('"') + QLatin1Char(' ') + QStringLiteral("に保存しました！");
}

}  // namespace

void TForm2::connectRegistration()
{
    ui_->EditTitle->setValidator(new TitleLimitValidator(ui_->EditTitle));
    // The URL field has no length limit of its own.
    ui_->EditURL->setMaxLength(std::numeric_limits<int>::max());
    connectGuarded(ui_->SpButtonPaste, &QToolButton::clicked, this, desktop_, [this] { SpButtonPasteClick(); });
    connectGuarded(ui_->SpButtonSave, &QToolButton::clicked, this, desktop_, [this] { SpButtonSaveClick(); });
}

void TForm2::TitleLenChousei()
{
    padTitleField(state_.editor.TitleText);
}

void TForm2::SpButtonPasteClick()
{
    ui_->EditURL->clear();
    ui_->EditTitle->clear();
    if (!desktop_.clipboardHasText())
        return;
    // The clipboard's text is taken as it stands; the field shows no more of
    // it than a field can lay out at once.
    const QString url = oneLineUrl(desktop_.clipboardText());
    sjis::Encoded encoded = sjis::encode(url);
    if (encoded.unencodable) {
        // Refused: the field stays empty, as after a paste of no text, and
        // the URL pasted before remains the one a save uses.
        ui_->EditURL->clear();
        desktop_.beep();
        desktop_.message(this, urlUnsavableText(*encoded.unencodable));
        return;
    }
    state_.editor.PastedUrl = std::move(encoded.bytes);
    ui_->EditURL->setText(sjis::decodeShown(state_.editor.PastedUrl));
    ui_->EditTitle->clear();
    ui_->EditTitle->setFocus();
    ui_->SpButtonSave->setEnabled(true);
}

void TForm2::SpButtonSaveClick()
{
    const QString title = ui_->EditTitle->text();
    if (title.isEmpty()) {
        desktop_.beep();
        desktop_.message(this, titleMissingText());
        return;
    }
    // The title box refuses what CP932 cannot hold; a text set past it is
    // refused here rather than written as something else.
    sjis::Encoded encoded = sjis::encode(title);
    if (encoded.unencodable) {
        desktop_.beep();
        desktop_.message(this, titleUnsavableText(*encoded.unencodable));
        return;
    }
    EditorState& editor = state_.editor;
    editor.TitleText = std::move(encoded.bytes);
    TitleLenChousei();
    editor.NewEntryLine = BuildEntryLine(editor.TitleText, editor.PastedUrl);

    SaveDialog1.initialDir = pathText(state_.session.book().StartDir);
    const std::optional<QString> chosen = desktop_.chooseSaveFile(this, SaveDialog1);
    if (!chosen)
        return;
    const auto saved = [&] {
        desktop_.beep();
        desktop_.message(this, savedText(QFileInfo(*chosen).fileName()));
        ui_->EditURL->clear();
        ui_->EditTitle->clear();
    };
    // The book saved into becomes the open one once it has been read.
    if (!runWrite([&] { state_.session.saveLine(pathBytes(*chosen), editor.NewEntryLine); }, saved))
        return;
    saved();
    setPickCaptionsEnabled(false);
}

}  // namespace navoki
