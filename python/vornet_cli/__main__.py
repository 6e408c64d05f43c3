"""`python -m vornet_cli`: the same command line as the `vornet` script."""

import sys

from vornet_cli import main

sys.exit(main())
