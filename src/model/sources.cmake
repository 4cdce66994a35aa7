list(APPEND BASE_SOURCES model/channel.h model/program_entry.h model/channel_list.h)
