#include "processor/XmlNesting.h"

namespace velto
{
bool isXmlNestingWithinLimit (std::string_view text, int maxDepth)
{
    auto depth = 0;
    size_t i = 0;

    const auto skipPast = [&text, &i] (std::string_view terminator)
    {
        const auto found = text.find (terminator, i);
        i = found == std::string_view::npos ? text.size() : found + terminator.size();
    };

    while ((i = text.find ('<', i)) != std::string_view::npos)
    {
        const auto rest = text.substr (++i);

        if (rest.starts_with ("?"))
            skipPast ("?>");
        else if (rest.starts_with ("!--"))
            skipPast ("-->");
        else if (rest.starts_with ("![CDATA["))
            skipPast ("]]>");
        else if (rest.starts_with ("!"))
            skipPast (">");
        else if (rest.starts_with ("/"))
        {
            --depth;
            skipPast (">");
        }
        else
        {
            if (++depth > maxDepth)
                return false;

            // To the end of the tag, past any quoted attribute value.
            for (char quote = 0; i < text.size(); ++i)
            {
                const auto c = text[i];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    if (text[i - 1] == '/')
                        --depth;

                    ++i;
                    break;
                }
            }
        }
    }

    return true;
}
} // namespace velto
