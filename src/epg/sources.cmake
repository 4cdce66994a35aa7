list(APPEND BASE_SOURCES
    epg/epg_provider.h epg/epg_provider.cpp
    epg/guide_download.h epg/guide_download.cpp
    epg/guide_error.h
    epg/guide_parser.h epg/guide_parser.cpp
    epg/guide_text.h epg/guide_text.cpp
    epg/saved_order.h epg/saved_order.cpp
    epg/strict_xml_reader.h epg/strict_xml_reader.cpp
    epg/xml_chars.h
    epg/xml_text.h epg/xml_text.cpp
)
