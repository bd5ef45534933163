/*
 * Adds the areas' interfaces to the server one after another and stops at the first refusal, with
 * `problem` passed on to the adder that refused. Interfaces added before that are not taken back
 * here, so false can mean a partly filled server.
 */
#include "app/engineexports/EngineExports.h"

#include "app/engineexports/AccountExport.h"
#include "app/engineexports/DeveloperExport.h"
#include "app/engineexports/DictionaryExport.h"
#include "app/engineexports/InputExport.h"
#include "app/engineexports/ModelExport.h"
#include "app/engineexports/VoiceExport.h"

namespace brevanto {

bool exportEngineInterfaces(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem,
                            VoiceWiring* voice) {
  // Each area's export adds its interface here, in the order of the
  // settings window's tabs.
  if (!addInputInterface(server, environment, problem)) return false;
  // Without dictation wiring the area is left out, which is no failure.
  if (voice != nullptr && !addVoiceInterface(server, environment, *voice, problem)) return false;
  if (!addModelInterface(server, environment, problem)) return false;
  if (!addAccountInterface(server, environment, problem)) return false;
  if (!addDictionaryInterface(server, environment, problem)) return false;
  if (!addDeveloperInterface(server, environment, problem)) return false;
  return true;
}

}  // namespace brevanto
