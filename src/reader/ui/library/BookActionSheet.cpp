/*
 * Shows the sheets for acting on one book of the shelf: the action menu, the title and author
 * editor, and the delete confirmation. Each is a coroutine that waits for its sheet to close and
 * turns the value passed to close() into a typed result, with an empty optional when there is
 * none. The menu, the editor sheet and the confirmation only report what the user chose;
 * editBookMetadata alone goes on to write to the repository.
 */
#include "reader/ui/library/BookActionSheet.h"
#include "reader/data/SafeText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "account/log/UnifiedLog.h"
#include "kit/BoomSheet.h"
#include "kit/ConfirmSheet.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/features/library/BookDetailTexts.h"
#include "reader/ui/parts/BookCoverWidget.h"

namespace veskly {

QString BookActionSheetTexts::subtitleText(const Book& book)
{
    QStringList parts;
    // A blank author is left out entirely, so the line then starts with the format and not with a
    // separator.
    if (!displayLine(book.author).isEmpty())
        parts << displayLine(book.author);
    parts << book.format.name().toUpper();
    // The progress is a fraction, rounded to a whole percent: 0.426 gives 43%. Any value above 0
    // counts as started, so 0.004 shows as 0% and not as 未开始.
    if (book.lastPercentage > 0)
        parts << QString::number(qint64(std::round(book.lastPercentage * 100))) + QStringLiteral("%");
    else
        parts << QStringLiteral("未开始");
    return parts.join(QStringLiteral(" · "));
}

QString BookActionSheetTexts::notesTrailingLabel(const Book& book)
{
    const auto [h, t] = BookDetailTexts::noteCounts(book);
    // The case with both counts must come first, because each later test looks at one count only.
    // With 3 and 2 the text is "3 划 · 2 想"; with 0 and 2 it is "2 想".
    if (h > 0 && t > 0)
        return QStringLiteral("%1 划 · %2 想").arg(h).arg(t);
    if (t > 0)
        return QStringLiteral("%1 想").arg(t);
    if (h > 0)
        return QStringLiteral("%1 划").arg(h);
    return {};
}

namespace {

// Returned without a parent, for the menu row that receives it. A book with no notes gets the
// chevron alone.
QWidget* notesTrailing(const Book& book)
{
    const AppColorScheme& c = ActiveTheme::colors();
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QString label = BookActionSheetTexts::notesTrailingLabel(book);
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, box);
        text->setObjectName(QStringLiteral("NotesLabel"));
        text->setFont(AppTextStyles::bodySmall());
        text->setProperty("muted", true);
        row->addWidget(text);
    }
    auto* chevron = new QLabel(box);
    chevron->setPixmap(Icons::pixmap(IconName::chevronRight, c.onSurfaceVariant, 18, box->devicePixelRatioF()));
    row->addWidget(chevron);
    return box;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setProperty("role", QStringLiteral("divider"));
    return line;
}

} // namespace

// The parameters are taken by value because the coroutine outlives the call that started it; the
// builder keeps its own copies for the same reason.
QCoro::Task<std::optional<BookAction>> showBookActionSheet(
    QWidget* context, Book book, std::optional<BookFileAvailability> availability, bool hasCloudBackup)
{
    BoomSheetOptions options;
    options.closable = BoomClosable::prompted;
    const auto builder = [book, availability, hasCloudBackup](BoomSheet& sheet) -> QWidget* {
        // The handlers below run later, from clicks, so they hold a guarded pointer and do nothing
        // once the sheet is gone.
        QPointer<BoomSheet> s = &sheet;
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("BookActionSheetBody"));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        header->addWidget(new BookCoverWidget(book, 48));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ElidedLabel(displayLine(book.title), body);
        title->setFont(AppTextStyles::sized(16, QFont::DemiBold));
        texts->addWidget(title);
        auto* subtitle = new ElidedLabel(BookActionSheetTexts::subtitleText(book), body);
        subtitle->setObjectName(QStringLiteral("BookActionSubtitle"));
        subtitle->setFont(AppTextStyles::bodySmall());
        subtitle->setProperty("muted", true);
        texts->addWidget(subtitle);
        header->addLayout(texts, 1);
        auto* close = new QToolButton(body);
        close->setObjectName(QStringLiteral("BookActionClose"));
        close->setIcon(Icons::icon(IconName::close, ActiveTheme::colors().onSurfaceVariant, 20));
        close->setIconSize(QSize(20, 20));
        close->setToolTip(QStringLiteral("关闭"));
        // Closes without a value, unlike the menu rows, so the caller gets no action.
        QObject::connect(close, &QToolButton::clicked, body, [s] {
            if (s)
                s->close();
        });
        header->addWidget(close, 0, Qt::AlignTop);
        column->addLayout(header);
        column->addSpacing(12);
        column->addWidget(divider());
        column->addSpacing(4);

        // Captures by reference, which holds only because the builder calls it before returning.
        // The tapped handler inside runs later and therefore copies the sheet pointer and the
        // action.
        const auto addRow = [&](IconName icon, const QString& text, const QString& sub, bool danger, QWidget* trailing,
                                BookAction action) {
            auto* row = new BoomMenuRow(icon, text, sub, danger, trailing, body);
            QObject::connect(row, &BoomMenuRow::tapped, body, [s, action] {
                if (s)
                    s->close(QVariant::fromValue(int(action)));
            });
            column->addWidget(row);
        };
        addRow(IconName::info, QStringLiteral("书籍详情"), {}, false, nullptr, BookAction::detail);
        addRow(IconName::edit, QStringLiteral("编辑信息"), {}, false, nullptr, BookAction::edit);
        addRow(IconName::notes, QStringLiteral("本书笔记"), {}, false, notesTrailing(book), BookAction::notes);
        // An empty availability equals neither state, so neither this row nor the next one is
        // added. The two rows also exclude each other, as they test for different states.
        if (availability == BookFileAvailability::cloudOnly)
            addRow(IconName::cloudDownload, QStringLiteral("下载到本地"), QStringLiteral("从云端下载书籍文件到本机"),
                false, nullptr, BookAction::download);
        // Offered only with a cloud backup, since the row promises that the cloud copy stays when
        // the local file is released.
        if (availability == BookFileAvailability::localReady && hasCloudBackup)
            addRow(IconName::cloudDone, QStringLiteral("释放本机缓存"),
                QStringLiteral("保留云端副本与笔记，下次打开按需重下"), false, nullptr, BookAction::evictCache);
        column->addSpacing(4);
        column->addWidget(divider());
        column->addSpacing(4);
        addRow(IconName::delete_, QStringLiteral("删除书籍"), {}, true, nullptr, BookAction::delete_);
        return body;
    };
    const std::optional<QVariant> picked = co_await showBoomSheet(context, builder, std::move(options));
    if (!picked)
        co_return std::nullopt;
    // The rows pass the action as an int inside the QVariant, and this turns it back into the
    // enum. A new row made through addRow needs no change here.
    co_return BookAction(picked->toInt());
}

// Takes the author first and the title second, while the draft it returns has the title first.
// Both are strings, so the compiler does not notice a swap.
QCoro::Task<std::optional<BookMetadataDraft>> showEditBookSheet(QWidget* context, QString author, QString title)
{
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    BoomSheetOptions options;
    options.title = QStringLiteral("编辑信息");
    options.closable = BoomClosable::prompted;
    const auto builder = [author, title](BoomSheet& sheet) -> QWidget* {
        QPointer<BoomSheet> s = &sheet;
        auto* form = new QWidget;
        form->setObjectName(QStringLiteral("EditBookForm"));
        auto* column = new QVBoxLayout(form);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        const auto field
            = [&](const QString& label, const QString& hint, const QString& value, int max, const char* name) {
                  auto* caption = new QLabel(label, form);
                  caption->setFont(AppTextStyles::labelLarge());
                  column->addWidget(caption);
                  auto* edit = new QLineEdit(value, form);
                  edit->setObjectName(QString::fromLatin1(name));
                  edit->setPlaceholderText(hint);
                  // QLineEdit applies the limit to text it already holds too: a title of 130
                  // characters opens with its first 120.
                  edit->setMaxLength(max);
                  edit->setClearButtonEnabled(true);
                  // This is the object name Qt itself gives the clear action, which exists only
                  // after setClearButtonEnabled. The name is internal to Qt, so a failed lookup
                  // just leaves out the tooltip.
                  if (auto* clear = edit->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
                      clear->setToolTip(QStringLiteral("清空"));
                  edit->setMinimumHeight(42);
                  // The field takes focus by click and not by Tab. The setFocus call after Enter
                  // in the title still works, as it does not depend on the policy.
                  edit->setFocusPolicy(Qt::ClickFocus);
                  column->addWidget(edit);
                  column->addSpacing(8);
                  return edit;
              };
        QLineEdit* titleEdit = field(QStringLiteral("书名"), QStringLiteral("输入书名"), title, 120, "EditTitle");
        QLineEdit* authorEdit = field(QStringLiteral("作者"), QStringLiteral("未填写作者"), author, 80, "EditAuthor");
        auto* save = new QPushButton(QStringLiteral("保存"), form);
        save->setObjectName(QStringLiteral("EditSave"));
        save->setProperty("variant", QStringLiteral("filled"));
        save->setMinimumHeight(46);
        column->addSpacing(4);
        column->addWidget(save);
        // Only the title is required: a title of spaces trims to nothing and blocks saving, while
        // an empty author is accepted.
        const auto canSubmit = [titleEdit] { return !titleEdit->text().trimmed().isEmpty(); };
        const auto refresh = [save, canSubmit] { save->setEnabled(canSubmit()); };
        const auto submit = [s, titleEdit, authorEdit, canSubmit] {
            // Checked again here because Enter in the author field calls submit directly, even
            // while the save button is disabled.
            if (!canSubmit() || !s)
                return;
            // The order, title then author, must match the reading of values[0] and values[1]
            // after the sheet closes.
            s->close(QVariant::fromValue(QStringList { titleEdit->text().trimmed(), authorEdit->text().trimmed() }));
        };
        QObject::connect(titleEdit, &QLineEdit::textChanged, form, refresh);
        QObject::connect(titleEdit, &QLineEdit::returnPressed, form, [authorEdit] { authorEdit->setFocus(); });
        QObject::connect(authorEdit, &QLineEdit::returnPressed, form, submit);
        QObject::connect(save, &QPushButton::clicked, form, submit);
        // The initial title was set before textChanged was connected, so the button's first state
        // has to be worked out by hand.
        refresh();
        return form;
    };
    const std::optional<QVariant> result = co_await showBoomSheet(context, builder, std::move(options));
    if (!result)
        co_return std::nullopt;
    const QStringList values = result->toStringList();
    // Guards the two index reads below; a result of any other shape counts as closed without
    // saving.
    if (values.size() != 2)
        co_return std::nullopt;
    co_return BookMetadataDraft { values[0], values[1] };
}

QCoro::Task<std::optional<Book>> editBookMetadata(QWidget* context, Book book)
{
    // The page may be destroyed while the coroutine waits, so it is tested after each wait. If it
    // is gone when the editor closes, the draft is dropped and nothing is written.
    QPointer<QWidget> page(context);
    const std::optional<BookMetadataDraft> draft = co_await showEditBookSheet(context, book.author, book.title);
    if (!page || !draft)
        co_return std::nullopt;
    // The draft is trimmed but the stored values are compared as they are, so a stored title "Abc
    // " left untouched comes back as "Abc" and is saved as a change.
    if (draft->title == book.title && draft->author == book.author)
        co_return std::nullopt;
    try {
        // The temporary repository lives until the whole awaited expression is finished, so it is
        // still there when the update resumes.
        const std::optional<Book> updated
            = co_await BookRepository().updateBookMetadata(book.id, draft->title, draft->author);
        UnifiedLog::behavior(QStringLiteral("book_edit"),
            { .input = nlohmann::ordered_json {
                  { "bookId", book.id.toStdString() }, { "title", draft->title.toStdString() } } });
        // The save is done by now, so a page that has gone away only loses the message; the result
        // is still returned.
        if (page)
            showSnackBar(page, QStringLiteral("已保存"));
        co_return updated;
    } catch (const std::exception& e) {
        // The exception ends here: the caller gets an empty result, the same as for a cancelled
        // edit, and only the snack bar tells the two apart.
        if (page)
            showSnackBar(page, QStringLiteral("保存失败：") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// Only asks the question; removing the book and its file is up to the caller when the result is
// true.
QCoro::Task<bool> showDeleteBookConfirm(QWidget* context, QString title)
{
    ConfirmRequest request;
    request.title = QStringLiteral("删除书籍");
    request.text
        = QStringLiteral("确定要将《") + title + QStringLiteral("》从书架中移除吗？本地书籍文件也将一并删除。");
    request.confirmLabel = QStringLiteral("删除");
    request.closable = BoomClosable::dismissible;
    request.textObjectName = QStringLiteral("DeleteBookMessage");
    request.textMargins = QMargins();
    request.textFont = AppTextStyles::bodyMedium();
    co_return co_await askToConfirm(context, std::move(request));
}

} // namespace veskly
