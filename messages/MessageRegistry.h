#pragma once

// Registers the message classes of the message layer (the code-list family) and the code-list row classes by
// class name, so that answers and import rows can be created from their names. Idempotent and cheap: the start-up
// calls it, and building a message by name calls it too. The e-prescription classes register themselves through
// RegisterERecipeClasses (erecipe/).
void RegisterMessageClasses();
