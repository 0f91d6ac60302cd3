// trelproto: serialisation codecs, wire value types and snapshot schemas.
#pragma once
