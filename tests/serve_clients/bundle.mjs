// The browser's copy of seisplotjs: its ES module and the modules it imports, in one script
// that sets the global seisplotjs.
import * as seisplotjs from "seisplotjs";
globalThis.seisplotjs = seisplotjs;
