// What the demo's renderer, orris-host, gives a page besides the account object (orris-host
// --help): only for the demo's and the tests' page scripts, not installed with the kit.
/// <reference path="orrisauth.d.ts" />

/** Asks the entry point again: a new account object, or null while the switch is off. */
declare function newAccountObject(): OrrisAuth.Account | null;

/** Its arguments joined by spaces, one line on stdout. */
declare var console: { log(...values: unknown[]): void };

/** Present only when orris-host runs with --region-tool-in/--region-tool-out. */
declare var host: {
    /**
     * Sends one command line ("write sync {...}", "lock keypair", ... as orris-region --help
     * lists them) to the running region tool; gives its reply "ok" and throws on any other.
     */
    regionCommand(line: string): "ok";
};

// String globals of orris-host --define NAME=VALUE that the demo flow (scripts/demo-flow.sh)
// sets, and those the example page reads when they are given.
/** The kwtid the page presents. */
declare var KWTID: string;
/** The kwtId and challenge value the host wrote into its account sync region. */
declare var HOST_KWTID: string;
declare var HOST_CHALLENGE: string;
/** examples/signin.js: the account name in the login data, and the request the token is for. */
declare var LOGIN_NAME: string | undefined;
declare var TOKEN_URI: string | undefined;
