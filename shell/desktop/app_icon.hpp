#pragma once

#include <QIcon>

namespace tamsel::shell {

/// The application's icon in every size the build rendered from resources/tamsel.svg.
QIcon appIcon();

}  // namespace tamsel::shell
