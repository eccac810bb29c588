// The account object that liborrisauth gives the suite's sign-in pages, for TypeScript and for
// JavaScript checked with `tsc --checkJs`. A page project's tsconfig.json extends the tsconfig.json
// installed beside this file, which brings it in, and runs tsc -p (docs/pages.md). It declares the
// global `account` and the namespace OrrisAuth with the methods' parameters and answers, and the
// helper types a page's own code names (MethodName, ParamsOf, AnswerOf, ResultOf, DataOf).
//
// Every method takes a parameter object and a callback, and calls the callback exactly once,
// synchronously, before the call returns; the call itself gives nothing back. The callback's
// answer holds `result`, "ok" or one of the code words that method can give, and on success only,
// for the methods that give data, `data`. A call of another shape (one argument, a callback that
// is not a function) is ignored: no callback.

declare namespace OrrisAuth {
    /** Every code word a method can answer with instead of "ok". */
    type FailureCode =
        | "EmptyKwtId"
        | "InvalidKwtId"
        | "InvalidCrypto"
        | "MissingSignData"
        | "MissingMethod"
        | "MissingUri"
        | "SignFailed"
        | "GenerateCodeFail"
        | "ResultTooLarge";
    type ResultCode = "ok" | FailureCode;

    /**
     * The refusals before a method runs: no or an empty `kwtid`, or not the kwtId the account
     * sync state holds.
     */
    type KwtIdFailure = "EmptyKwtId" | "InvalidKwtId";

    /**
     * The refusals every method can give: those of the kwtid, and "ResultTooLarge" when the
     * answer cannot be made or handed to the page (parameters that need more memory than the
     * renderer has; for `signPopToken` also a token longer than 268,435,440 characters, the
     * longest string a page holds on a 32-bit host).
     */
    type CallFailure = KwtIdFailure | "ResultTooLarge";

    /** What every call carries. */
    interface CallParams {
        /**
         * The kwtId the host wrote into its account sync record. Required and non-empty
         * ("EmptyKwtId", also when the parameter object has more than 2,048 properties before
         * it); every method but `syncData` answers "InvalidKwtId" when it is not the kwtId the
         * account sync state holds: the host's, or one a later `syncData` handed over, whichever
         * came last (compared exactly, letter case included). The library takes the text form of
         * whatever is given; the declarations ask for the text itself.
         */
        kwtid: string;
    }

    interface GeneratePKCEParams extends CallParams {}
    interface GetJwkPublicKeyStrParams extends CallParams {}

    interface SignLoginDataParams extends CallParams {
        /** The login data; its UTF-8 bytes are signed. Empty: "MissingSignData". */
        signData: string;
    }

    interface SignPopTokenParams extends CallParams {
        /** The request method, copied unchanged into the claim `htm`. Empty: "MissingMethod". */
        method: string;
        /** The request URI, copied unchanged into the claim `htu`. Empty: "MissingUri". */
        uri: string;
        /** The challenge value for the claim `cv`; absent or empty: the host's current one. */
        cv?: string;
    }

    /** Account sync data as `syncData` takes it over. */
    interface SyncValues {
        challengeValue: string;
        kwtId: string;
    }

    /** A key pair as `syncData` takes it over: PEM texts as the host writes them. */
    interface KeyPair {
        /** SubjectPublicKeyInfo PEM of a P-256 public key. */
        pub: string;
        /** Traditional EC private key PEM, encrypted under the deployment's key passphrase. */
        priv: string;
    }

    /**
     * `syncData`'s parameters. Beside `kwtid` (any non-empty one; it is neither compared nor
     * kept) the two parts are optional and keyed by deployment values the page is given: the
     * account sync region's value for a SyncValues object, the key-pair region's name for a
     * KeyPair. A part that is not such an object is ignored; the answer is "ok" all the same.
     */
    interface SyncDataParams extends CallParams {
        [deploymentKey: string]: string | SyncValues | KeyPair;
    }

    /** `generatePKCEParam`'s data: a PKCE pair for method S256. */
    interface PKCEPair {
        /** 43 to 128 lowercase hexadecimal digits. */
        readonly code_verifier: string;
        /** Base64url (no padding) of the SHA-256 of the verifier: 43 characters. */
        readonly code_challenge: string;
    }

    /** A success with its data, or one of the method's code words without any. */
    type Answer<Data, Failure extends FailureCode> =
        | { readonly result: "ok"; readonly data: Data }
        | { readonly result: Failure; readonly data?: undefined };
    /** The answer of a method that gives no data. */
    type AnswerWithoutData<Failure extends FailureCode> =
        | { readonly result: "ok"; readonly data?: undefined }
        | { readonly result: Failure; readonly data?: undefined };

    /** What each method takes and answers. */
    interface Methods {
        /** A fresh PKCE pair; needs no key. */
        generatePKCEParam: {
            params: GeneratePKCEParams;
            answer: Answer<PKCEPair, CallFailure | "GenerateCodeFail">;
        };
        /**
         * The public signing key as JWK text: Base64url (no padding) of the compact JWK JSON
         * ({"crv":"P-256","kty":"EC","x":...,"y":...}). Without a usable key pair the data is the
         * empty string, with "ok".
         */
        getJwkPublicKeyStr: {
            params: GetJwkPublicKeyStrParams;
            answer: Answer<string, CallFailure | "InvalidCrypto">;
        };
        /**
         * An ES256 signature of the login data: Base64url (no padding) of the 64-byte r || s
         * over SHA-256 of its UTF-8 bytes (86 characters). "SignFailed" without a usable key pair.
         */
        signLoginData: {
            params: SignLoginDataParams;
            answer: Answer<
                string,
                CallFailure | "InvalidCrypto" | "MissingSignData" | "SignFailed"
            >;
        };
        /**
         * A proof-of-possession token: a compact JWS (ES256) with the header
         * {"alg":"ES256","typ":"JWT"} and the claims cv, htm, htu, iat (seconds since the epoch).
         */
        signPopToken: {
            params: SignPopTokenParams;
            answer: Answer<
                string,
                CallFailure | "MissingMethod" | "MissingUri" | "InvalidCrypto" | "SignFailed"
            >;
        };
        /** Takes over account sync data and a key pair; gives no data. */
        syncData: {
            params: SyncDataParams;
            answer: AnswerWithoutData<"EmptyKwtId" | "ResultTooLarge">;
        };
    }

    type MethodName = keyof Methods;
    type ParamsOf<M extends MethodName> = Methods[M]["params"];
    type AnswerOf<M extends MethodName> = Methods[M]["answer"];
    /** The code words method M can answer with, "ok" included. */
    type ResultOf<M extends MethodName> = AnswerOf<M>["result"];
    /** What method M's answer carries under `data` on success. */
    type DataOf<M extends MethodName> = Extract<AnswerOf<M>, { result: "ok" }>["data"];
    type Callback<M extends MethodName> = (answer: AnswerOf<M>) => void;

    /**
     * The account object: one function per method, nothing else (they cannot be replaced). A page may
     * call them through a method name it holds: account[name](params, callback).
     */
    type Account = {
        readonly [M in keyof Methods]: (params: ParamsOf<M>, callback: Callback<M>) => void;
    };
}

/**
 * The account object, present only while the suite's secure-login switch is on. Test for it with
 * `typeof account !== "undefined"`: reading an absent global throws.
 */
declare var account: OrrisAuth.Account;
