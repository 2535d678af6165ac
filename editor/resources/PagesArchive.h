#pragma once

namespace velto::pagesArchive
{
/** The editor's pages as one zip archive, packed from editor/pages at build time and
    compiled in as read-only data (the data name is "veltoequi.zip"). */
extern const char* const veltoequi_zip;
extern const int veltoequi_zipSize;
} // namespace velto::pagesArchive
