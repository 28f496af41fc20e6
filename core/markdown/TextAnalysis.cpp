#include "core/markdown/TextAnalysis.h"

#include "core/markdown/LineEnds.h"

#include <algorithm>

namespace {
// The keys of the layout and of the definitions among the parts.
const char reparseKey = 0;
const char definitionsKey = 0;

// The definitions of a text laid out in `layout`: those of the stretches from a top-level block
// to the next one that hold a definition marker, read together in order. Each such stretch
// parses on its own as in the text (a paragraph of definitions only makes no block, and is read
// with the stretch of the block before it). A list goes on over the blank line after it: a
// thematic break closes it, or an indented stretch after it would go on in its last item.
std::shared_ptr<const LinkDefinitions> definitionsOf(const QString &text, const BlockLayout &layout)
{
    if (!layout.hasDefinitionMarker)
        return std::make_shared<const LinkDefinitions>();
    QString stretches;
    qsizetype covered = 0;
    for (qsizetype at = text.indexOf(u"]:"); at >= 0; at = text.indexOf(u"]:", covered)) {
        const size_t after = layout.upperBound(at);
        const qsizetype from = after == 0 ? 0 : layout[after - 1].offset;
        const qsizetype to = after < layout.size() ? layout[after].offset : text.size();
        stretches += QStringView(text).sliced(from, to - from);
        lineends::appendBlankLine(stretches);
        if (after > 0 && layout[after - 1].isList)
            stretches += u"***\n\n";
        covered = std::max(to, at + 2);
    }
    return std::make_shared<const LinkDefinitions>(LinkDefinitions::of(stretches));
}
} // namespace

struct TextAnalysis::Reparse
{
    BlockLayout layout;
    std::optional<LocalReparse> local;
};

TextAnalysis::TextAnalysis(quint64 revision, const QString &text,
                           std::shared_ptr<const TextAnalysis> base, SharedEnds shared)
    : m_revision(revision)
    , m_text(text)
    , m_base(std::move(base))
    , m_shared(shared)
{
}

std::shared_ptr<const TextAnalysis> TextAnalysis::base() const
{
    std::lock_guard lock(m_mutex);
    return m_base;
}

void TextAnalysis::dropBase() const
{
    std::shared_ptr<const TextAnalysis> base;
    std::lock_guard lock(m_mutex);
    base.swap(m_base); // released after the lock
}

const TextAnalysis::Reparse &TextAnalysis::reparse() const
{
    const std::shared_ptr<const void> &part = derive(&reparseKey, [this] {
        auto made = std::make_shared<Reparse>();
        const std::shared_ptr<const TextAnalysis> earlier = base();
        if (earlier && earlier->hasLayout()) {
            const BlockLayout &before = earlier->layout();
            const std::shared_ptr<const LinkDefinitions> definitions
                = before.hasDefinitionMarker ? earlier->definitions() : nullptr;
            made->local
                = LocalReparse::find(before, earlier->text(), m_text, m_shared, definitions.get());
            if (made->local) {
                made->layout = made->local->splice(before);
                // Kept apart from the part, so that it can be let go.
                {
                    std::lock_guard lock(m_mutex);
                    m_window = std::move(made->local->window);
                }
                // The edit left them as they were.
                if (definitions)
                    derive(&definitionsKey,
                           [&] { return std::shared_ptr<const void>(definitions); });
            }
        }
        if (!made->local)
            made->layout = BlockLayout::of(*sharedDocument());
        return std::static_pointer_cast<const void>(
            std::shared_ptr<const Reparse>(std::move(made)));
    });
    return *static_cast<const Reparse *>(part.get());
}

const BlockLayout &TextAnalysis::layout() const
{
    return reparse().layout;
}

bool TextAnalysis::hasLayout() const
{
    return hasPart(&reparseKey);
}

bool TextAnalysis::hasPartsOf(const TextAnalysis &other) const
{
    std::vector<const void *> keys;
    {
        std::lock_guard lock(other.m_mutex);
        for (const auto &part : other.m_parts)
            keys.push_back(part.first);
    }
    std::lock_guard lock(m_mutex);
    // Definitions are made from the layout when a next revision asks for them.
    return std::all_of(keys.begin(), keys.end(), [this](const void *key) {
        return key == &definitionsKey || m_parts.contains(key);
    });
}

const LocalReparse *TextAnalysis::localReparse() const
{
    const Reparse &made = reparse();
    return made.local ? &*made.local : nullptr;
}

std::shared_ptr<const LinkDefinitions> TextAnalysis::definitions() const
{
    // Made first: a local re-parse puts the base's definitions in place.
    const BlockLayout &made = layout();
    return std::static_pointer_cast<const LinkDefinitions>(derive(
        &definitionsKey, [&] { return std::shared_ptr<const void>(definitionsOf(m_text, made)); }));
}

TextAnalysis::~TextAnalysis() = default;

bool TextAnalysis::isOf(const QString &text) const
{
    return text.size() == m_text.size()
        && (text.constData() == m_text.constData() || text == m_text);
}

std::shared_ptr<const MarkdownDocument> TextAnalysis::sharedDocument() const
{
    // Made once by the first thread that asks, as the parts are; others wait for it.
    std::unique_lock lock(m_mutex);
    m_made.wait(lock, [this] { return !m_parsing; });
    if (m_document)
        return m_document;
    m_parsing = true;
    lock.unlock();
    std::shared_ptr<const MarkdownDocument> document;
    try {
        document = MarkdownDocument::parse(m_text);
    } catch (...) {
        lock.lock();
        m_parsing = false;
        m_made.notify_all();
        throw;
    }
    lock.lock();
    m_parsing = false;
    m_document = document;
    m_made.notify_all();
    return document;
}

std::shared_ptr<const MarkdownDocument> TextAnalysis::window() const
{
    reparse();
    std::lock_guard lock(m_mutex);
    return m_window;
}

void TextAnalysis::releaseParses() const
{
    std::shared_ptr<const MarkdownDocument> document;
    std::shared_ptr<const MarkdownDocument> window;
    std::lock_guard lock(m_mutex);
    document.swap(m_document); // freed after the lock
    window.swap(m_window);
}

bool TextAnalysis::hasPart(const void *key) const
{
    std::lock_guard lock(m_mutex);
    return m_parts.contains(key);
}

std::shared_ptr<const void> TextAnalysis::madePart(const void *key) const
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (const auto found = m_parts.find(key); found != m_parts.end())
            return found->second;
        if (!m_making.contains(key))
            return nullptr;
        m_made.wait(lock);
    }
}

const std::shared_ptr<const void> &
TextAnalysis::derive(const void *key,
                     const std::function<std::shared_ptr<const void>()> &make) const
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (const auto found = m_parts.find(key); found != m_parts.end())
            return found->second; // parts are never removed, so the reference stays valid
        if (!m_making.contains(key))
            break;
        m_made.wait(lock);
    }
    m_making.insert(key);
    lock.unlock();

    std::shared_ptr<const void> part;
    try {
        part = make();
    } catch (...) {
        // No longer being made: a waiter makes it itself.
        lock.lock();
        m_making.erase(key);
        m_made.notify_all();
        throw;
    }
    lock.lock();
    m_making.erase(key);
    const std::shared_ptr<const void> &stored = m_parts.emplace(key, std::move(part)).first->second;
    m_made.notify_all();
    return stored;
}
