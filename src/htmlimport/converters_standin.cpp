// STAND-IN converters of the main walk (see converters_standin.h).
#include "htmlimport/converters_standin.h"


std::uint16_t ConverterStandIn(AlterContext*, htmlimport_info*, cleaner_node_info*, std::uint16_t) { return 0; }
