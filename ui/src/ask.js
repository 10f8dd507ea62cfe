// A yes/no question in the native dialog; a failed call is shown and counts as no.

import { invokeCounted } from "./bridge.js";
import { showFlash } from "./flash.js";
import { errorText } from "./html.js";

export async function askYes(message) {
  try {
    return (await invokeCounted("ask", { message })) === true;
  } catch (err) {
    showFlash(errorText(err));
    return false;
  }
}
