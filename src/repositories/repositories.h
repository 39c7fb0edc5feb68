#pragma once

// Every repository of the data store.
#include "repositories/audit_log_repository.h"
#include "repositories/base_repository.h"
#include "repositories/campaign_repository.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_event_repository.h"
#include "repositories/email_template_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "repositories/unsubscribe_token_repository.h"
