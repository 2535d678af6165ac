/*
 * Scans XML text without building anything and tells whether its elements nest no deeper than a
 * given limit. One index moves forward through the text while a counter rises at each opening tag
 * and falls at each closing one. The main loop handles text and entities and leaves everything
 * that starts with an angle bracket to the markup step, which answers go on, accept or refuse. The
 * scan ends with acceptance as soon as the root element closes.
 */
#include "processor/XmlNesting.h"

namespace velto
{
namespace
{
bool isNameCharacter (char c)
{
    // The framework's identifier characters, ASCII only: a name is all we ever write.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit (char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

/** Follows the framework's parser token by token. Whatever it cannot follow exactly is refused:
    a parser that goes on after a malformed tag could otherwise nest where the scan sees none. */
class Scanner
{
public:
    Scanner (std::string_view textToScan, int maxDepthAllowed) : text (textToScan), maxDepth (maxDepthAllowed)
    {
    }

    // Stops at a NUL as at the end of the text. Running out of text inside an open element still
    // returns true, since each depth reached was checked when its tag opened; the same holds for
    // empty text.
    bool scan()
    {
        while (i < text.size() && text[i] != '\0')
        {
            const auto c = text[i];

            if (c == '<')
            {
                if (const auto result = markup(); result != Result::goOn)
                    return result == Result::accept;
            }
            else if (depth == 0)
            {
                // Outside the root element only white space may stand between pieces of markup.
                if (!isSpace (c))
                    return false;

                ++i;
            }
            else if (c == '&')
            {
                if (!entity())
                    return false;
            }
            else
            {
                ++i;
            }
        }

        return true;
    }

private:
    enum class Result
    {
        goOn,
        accept,
        refuse
    };

    bool startsWith (std::string_view prefix) const { return text.substr (i).starts_with (prefix); }
    bool startsWithIgnoringCase (std::string_view prefix) const
    {
        // Changes only the ASCII letters, so the result does not depend on a locale. The prefix
        // itself must be given in lower case.
        const auto lower = [] (char c)
        { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };

        for (size_t k = 0; k < prefix.size(); ++k)
            if (lower (at (k)) != prefix[k])
                return false;

        return true;
    }

    // Reads as NUL beyond the end. NUL is no space, name character or digit, so the loops built on
    // this stop there without a bounds check of their own.
    char at (size_t offset) const { return i + offset < text.size() ? text[i + offset] : '\0'; }

    // On success the index stands just behind the terminator; on failure it has not moved.
    bool skipPast (std::string_view terminator)
    {
        const auto found = text.find (terminator, i);

        if (found == std::string_view::npos)
            return false;

        i = found + terminator.size();
        return true;
    }

    void skipSpaces()
    {
        while (isSpace (at (0)))
            ++i;
    }

    bool name()
    {
        if (!isNameCharacter (at (0)))
            return false;

        while (isNameCharacter (at (0)))
            ++i;

        return true;
    }

    /** At a '&': only the predefined and numeric entities. Any other name the parser looks up
        in a document type, or parses as markup when it starts with '<'. */
    bool entity()
    {
        ++i;

        // The semicolon is part of each entry, so a longer name that merely begins with "amp" does
        // not match.
        for (const std::string_view known : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            if (startsWithIgnoringCase (known))
            {
                i += known.size();
                return true;
            }
        }

        if (at (0) != '#')
            return false;

        ++i;
        const auto hex = at (0) == 'x' || at (0) == 'X';
        const size_t maxDigits = hex ? 8 : 12;

        if (hex)
            ++i;

        size_t digits = 0;

        // Stops after the permitted digits, and the next character must then be a semicolon: eight
        // hex digits pass, a ninth is refused.
        while (isDigit (at (0), hex) && digits < maxDigits)
        {
            ++i;
            ++digits;
        }

        if (digits == 0 || at (0) != ';')
            return false;

        ++i;
        return true;
    }

    // For a root with one empty child the depth runs 1, 2, 1, 0, and the scan accepts at 0. The
    // tag's name is not compared, as only the depth counts.
    Result closeElement()
    {
        --depth;
        return depth == 0 ? Result::accept : Result::goOn; // the parser reads nothing after the root
    }

    // Called with the index on an opening angle bracket. The longer prefixes are tested first,
    // because comments and CDATA sections also begin like a document type.
    Result markup()
    {
        if (startsWith ("<?"))
            return skipPast ("?>") ? Result::goOn : Result::refuse;

        if (startsWith ("<!--"))
            return skipPast ("-->") ? Result::goOn : Result::refuse;

        // Text inside the section is skipped whole, so brackets in it add no depth.
        if (startsWith ("<![CDATA["))
            return depth > 0 && skipPast ("]]>") ? Result::goOn : Result::refuse;

        // A document type's entities can expand into markup that no scan of the text sees.
        if (startsWith ("<!"))
            return Result::refuse;

        if (startsWith ("</"))
        {
            if (depth == 0 || !skipPast (">"))
                return Result::refuse;

            return closeElement();
        }

        ++i;

        // The root counts as depth 1. With a limit of 2, a child passes and a grandchild is
        // refused as soon as its name is read.
        if (!name() || ++depth > maxDepth)
            return Result::refuse;

        for (;;)
        {
            skipSpaces();

            // An empty element has already been counted above, so it is checked against the limit
            // like any other before the depth drops again.
            if (startsWith ("/>"))
            {
                i += 2;
                return closeElement();
            }

            if (at (0) == '>')
            {
                ++i;
                return Result::goOn;
            }

            if (!name())
                return Result::refuse;

            skipSpaces();

            if (at (0) != '=')
                return Result::refuse;

            ++i;
            skipSpaces();
            const auto quote = at (0);

            if (quote != '"' && quote != '\'')
                return Result::refuse;

            ++i;

            // Only the same kind of quote ends the value. An angle bracket inside it is ordinary
            // text and adds no depth, while entities are checked as in element text.
            while (at (0) != quote)
            {
                if (at (0) == '\0')
                    return Result::refuse;

                if (at (0) != '&')
                    ++i;
                else if (!entity())
                    return Result::refuse;
            }

            ++i;
        }
    }

    std::string_view text;
    int maxDepth;
    size_t i = 0;
    // Elements open at the current index, the root included.
    int depth = 0;
};
} // namespace

bool isXmlNestingWithinLimit (std::string_view text, int maxDepth)
{
    return Scanner (text, maxDepth).scan();
}
} // namespace velto
